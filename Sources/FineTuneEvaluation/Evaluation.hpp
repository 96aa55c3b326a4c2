// Evaluation runs: a list of clips transcribed with one loaded recogniser into a JSON Lines result
// file, resumably. Clips already in the file are not transcribed again, a line torn by an earlier
// interruption is cut off, and each new result is appended the moment it is known, so a stop
// loses at most the clips in flight.
#pragma once

#include <FineTuneData/Manifest.hpp>
#include <FineTuneEvaluation/FileTranscriber.hpp>
#include <FineTuneEvaluation/TranscribedClip.hpp>

#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

namespace FineTuneEvaluation::Evaluation {

// Told (done, total): how many of the clips have a result, out of all clips given.
using Progress = std::function<void(int done, int total)>;

// Transcribes the clips whose id has no result in `output` yet (each clip's audio is `root` /
// its audio path), at most `concurrency` at a time (below 1 counts as 1), appending one line per
// result in completion order. A clip whose recognition fails gets a line with an empty hypothesis
// and the error's text, and is not retried later. Returns one result per clip that has one, in
// the order of `clips`, earlier runs' results included. Blocks.
// Throws Platform::FileError when the result file can't be prepared or written, and
// Platform::CancellationError when `stop` fires; lines already written stay in either case.
std::vector<TranscribedClip> transcribe(const std::vector<FineTuneData::ClipRecord>& clips,
                                        const std::filesystem::path& root, const FileTranscriber& with,
                                        const std::filesystem::path& output, int concurrency,
                                        const Progress& progress = {}, std::stop_token stop = {});

}  // namespace FineTuneEvaluation::Evaluation
