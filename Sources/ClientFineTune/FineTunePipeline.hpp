// One fine-tuning job run resumably in one run folder, from its configuration to its report and,
// when the verdict accepts, its model package. Progress is reported as PipelineEvent values sent
// synchronously on the producing thread.
//
// Run folder (relative to `work`), each marker written after everything it vouches for:
//   configuration.json         written at every start
//   input/, held-out-input/    unpacked ZIP inputs
//   data/                      clips, "train.jsonl", "held-out.jsonl", "silence-test.jsonl",
//                              "guard.jsonl", marker "summary.json"; "pack" links the resource pack
//   base-runtime/              the base checkpoint exported; marker "export-report.json"
//   checkpoint/                the tuned checkpoint; marker "TRAINING.json"
//   runtime/                   the tuned checkpoint exported; marker "export-report.json"
//   results/                   one JSON Lines result file per model and clip set, resumed clip by clip
//   report.json, report.md     the report; "report.json" marks a finished run
//   <package>.orvelinmodel     the model package of an accepted run
//
// A stop (the token given to run) takes effect inside the long stages: between recordings of the
// data stage, per step of training, between weight constants of an export and per clip of the
// checks. It ends the run in Platform::CancellationError and never leaves a half-written marker.
#pragma once

#include <ClientFineTune/PipelineConfiguration.hpp>
#include <ClientFineTune/PipelineEvent.hpp>
#include <ClientFineTune/PipelineReport.hpp>
#include <ClientFineTune/PipelineServices.hpp>
#include <FineTuneData/ClientDatasetSummary.hpp>
#include <FineTuneData/Verdict.hpp>
#include <FineTuneEvaluation/TranscribedClip.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace ClientFineTune {

class FineTunePipeline {
public:
    using Clock = std::chrono::system_clock;

    // Stores the configuration and the callback; creates nothing on disk.
    FineTunePipeline(PipelineConfiguration configuration, PipelineEvents events,
                     PipelineServices services = PipelineServices::real());

    const PipelineConfiguration configuration;
    const PipelineEvents events;
    const std::filesystem::path work;  // configuration.work

    // Runs every stage that the run folder does not hold yet and returns the report (written as
    // "report.json" and "report.md"). Blocks for the whole run. Throws the stages' errors unchanged
    // (FineTuneData::DatasetError, the exporter's, the engine's, ModelPackage's, file errors) and
    // Platform::CancellationError when `stop` fires; the background warm-up is stopped and joined
    // before any of them leaves.
    PipelineReport run(std::stop_token stop = {});

    // --- Stages, in the order run() calls them. Each blocks and sends its own events. ---

    // The data stage: the stored summary when "data/summary.json" decodes, else builds the clip sets
    // and writes their manifests and the summary. Throws FineTuneData::DatasetError for too little
    // data, the builder's, archive and file errors, and Platform::CancellationError.
    FineTuneData::ClientDataset::Summary prepareData(std::stop_token stop = {});

    // The recordings folder of an input: the path itself unless it ends in ".zip" (any case), then
    // the archive unpacked into the run folder's folder `name`. Throws the archive's errors.
    std::filesystem::path recordings(const std::string& input, const std::string& name) const;

    // Exports a checkpoint folder into a runtime folder with the installed base runtime as template,
    // reporting under `stage`; returns at once when the target holds "export-report.json". A target
    // without the marker and its stale staging folders are deleted first. Throws the exporter's
    // errors, file errors and Platform::CancellationError.
    void exportRuntime(const std::filesystem::path& from, const std::filesystem::path& to, PipelineStage stage,
                       std::stop_token stop = {});

    // Trains the tuned checkpoint into "checkpoint" and returns the wall-clock minutes, or nothing
    // when "TRAINING.json" is already there. Throws the engine's errors and
    // Platform::CancellationError (no "TRAINING.json" is written then).
    std::optional<double> trainModel(std::stop_token stop = {});

    // Transcribes the held-out, silence-test and guard sets with the base and the tuned runtime
    // (resuming their result files clip by clip, loading a runtime only for an incomplete file) and
    // returns the verdict. Throws the manifests', result files' and runtimes' errors and
    // Platform::CancellationError; written result lines stay.
    FineTuneData::Verdict evaluate(std::stop_token stop = {});

    // --- Packaging and clean-up. ---

    // Writes the model package of an accepted report (an existing one is returned untouched) and
    // returns its path. Throws ModelPackage::PackageError.
    std::filesystem::path packageModel(const PipelineReport& report) const;

    // Packages a finished run afterwards and rewrites "report.json" and "report.md" with the
    // package path; returns the report with `package` set. Throws the packaging and file errors;
    // the reports stay untouched when packaging fails.
    PipelineReport packageAndRecord(PipelineReport report) const;

    // Deletes the bulky intermediates of a finished run ("data", "checkpoint", "base-runtime",
    // "clips", "held-out-input", "input", and "runtime" unless the run is accepted without a
    // package yet) and stale hidden partial entries. Never follows a symbolic link out of the run
    // folder: "data/pack" goes as a link and the resource pack stays. Never fails.
    static void removeIntermediates(const std::filesystem::path& work, const PipelineReport& report);

    // The Markdown text of "report.md". Pure.
    static std::string markdown(const PipelineReport& report);

    // --- Places and dates of the run folder. ---

    // The modification time of "checkpoint/TRAINING.json", else of "runtime/export-report.json",
    // else now.
    Clock::time_point trainedAt() const;
    // Where the package file of this run goes: `work` / ModelPackage::fileName(trainedAt()).
    std::filesystem::path package() const;
    // `work` / "results".
    std::filesystem::path results() const;

    // --- Readers of the run folder. ---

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

    // Sends one log event.
    void log(const std::string& line) const;

private:
    void send(const PipelineEvent& event) const;
    void stage(PipelineStage stage) const;
    void progress(PipelineStage stage, double fraction, const std::string& text) const;
    std::filesystem::path package(Clock::time_point trainedAt) const;
    void writeReports(const PipelineReport& report) const;

    PipelineServices services_;
};

}  // namespace ClientFineTune
