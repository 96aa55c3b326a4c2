// The orchestrator of one fine-tuning run in its run folder, and the small readers with which a
// run looks at its folder before each step, so that a resumed run does only what is missing.
//
// Markers in the run folder that those readers rely on:
//   checkpoint/TRAINING.json        written last by the engine: the training has finished
//   results/<model>-<set>.jsonl     one transcription result per line, appended as they come
//   .<name>.partial...              hidden leftovers of an interrupted write of <name>
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFineTune/PipelineStage.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneEvaluation/TranscribedClip.hpp"

namespace ClientFineTune {

class FineTunePipeline {
public:
    // True when an entry named "TRAINING.json" exists in the checkpoint folder; false for a folder
    // without one or that does not exist. Reads nothing of the file; never throws.
    static bool trained(const std::filesystem::path& checkpoint);

    // The stage under which the export of the base model reports: `training` while the checkpoint
    // holds no finished training, `export_` afterwards. So a fresh run sends, in order, data,
    // training (base export), training, export (tuned export), evaluation, verdict.
    static PipelineStage baseExportStage(const std::filesystem::path& checkpoint);

    // The decodable lines of a results file, in file order, duplicates kept. Lines end at line
    // feeds only; empty lines and lines that are not a result (a torn last line, another shape)
    // are skipped without a word. Blocks. Throws Platform::FileError when the file cannot be read.
    static std::vector<FineTuneEvaluation::TranscribedClip> read(const std::filesystem::path& results);

    // True when no file exists at `results` (even for no clips), or when the id of some clip is not
    // among the file's sample ids; false for an empty clip list and an existing file. Blocks.
    // Throws what `read` throws.
    static bool missing(const std::vector<FineTuneData::ClipRecord>& clips, const std::filesystem::path& results);

    // Removes, with all their contents, the entries directly in `folder` whose names begin with
    // `prefix`, begin with "." and contain ".partial". "." clears every hidden partial entry;
    // "." + name + ".partial" only the leftovers of that one target. Never throws: a folder that
    // cannot be listed has nothing to remove and an entry that cannot be removed stays.
    static void removeHiddenPartials(const std::filesystem::path& folder, std::string_view prefix);

    // Clip id to kind ("" for a record without one) of the silence test records, for the verdict;
    // when ids repeat, the first record's kind wins.
    static std::map<std::string, std::string> kinds(const std::vector<FineTuneData::ClipRecord>& silenceTest);
};

}  // namespace ClientFineTune
