// The checks: the held-out, silence-test and guard sets transcribed with the base and the tuned
// runtime, resumed clip by clip from their result files, scored and judged.
#include <fmt/format.h>

#include <ClientFineTune/BackgroundTask.hpp>
#include <ClientFineTune/FineTunePipeline.hpp>
#include <FineTuneEvaluation/Evaluation.hpp>
#include <FineTuneEvaluation/Transcriber.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <memory>
#include <string_view>

namespace ClientFineTune {
namespace {

namespace fs = std::filesystem;
using FineTuneData::ClipRecord;
using FineTuneData::ScoredClip;

// The order matters: the verdict takes the silence-test kinds from sets[1], and the result file
// names are built from these strings.
constexpr std::array<std::string_view, 3> setNames{"held-out", "silence-test", "guard"};
// Base comes first, so the tuned runtime can load in the background while the base model
// transcribes.
constexpr std::array<std::string_view, 2> modelNames{"base", "tuned"};
// Transcriptions of one set in flight at once; the runtime runs their tensor work on one team of
// compute threads, so more callers never oversubscribe the cores.
constexpr int concurrentTranscriptions = 4;

struct ClipSet {
    std::string name;
    std::vector<ClipRecord> clips;
};

std::string resultLine(std::string_view model, std::string_view set, const std::vector<ScoredClip>& scores) {
    // On the silence test any text counts against the model, so the line reports how many clips
    // produced text instead of a WER.
    if (set == "silence-test") {
        std::size_t withText = 0;
        for (const ScoredClip& score : scores) {
            withText += score.hallucinated() ? 1 : 0;
        }
        return fmt::format("{} {}: text in {} of {} clips", model, set, withText, scores.size());
    }
    std::size_t broken = 0;
    for (const ScoredClip& score : scores) {
        broken += score.broken() ? 1 : 0;
    }
    // When wer() gives no value the NaN prints as "nan", so the line is still written for an empty
    // set.
    return fmt::format("{} {}: WER {:.2f}%, {} broken", model, set,
                       FineTuneData::wer(scores).value_or(std::numeric_limits<double>::quiet_NaN()), broken);
}

// The name of the folder a path names, also when it is written with trailing "/".
std::string folderName(fs::path folder) {
    // Strips trailing empty components: "/models/base/" becomes "/models/base" and gives "base". A
    // bare "/" has no relative path, so the loop stops and the name is empty.
    while (!folder.has_filename() && folder.has_relative_path()) {
        folder = folder.parent_path();
    }
    return folder.filename().string();
}

}  // namespace

fs::path FineTunePipeline::results() const { return work / "results"; }

FineTuneData::Verdict FineTunePipeline::evaluate(std::stop_token stop) {
    stage(PipelineStage::evaluation);
    std::vector<ClipSet> sets;
    // Each manifest is read from "data/<set>.jsonl"; a missing manifest throws before anything is
    // transcribed.
    for (const std::string_view name : setNames) {
        sets.push_back(
            {std::string(name), FineTuneData::Manifest::read(work / "data" / (std::string(name) + ".jsonl"))});
    }

    // A guard result kept in the resource pack, per base checkpoint folder name and decoding
    // label. It is copied in only while the run has no base guard file of its own, so a partial or
    // complete own file is never replaced.
    const fs::path cachedGuard = fs::path(configuration.pack) / "results" /
                                 ("guard-" + folderName(configuration.baseCheckpoint) + "-" +
                                  std::string(FineTuneEvaluation::Transcriber::decodingLabel) + ".jsonl");
    const fs::path baseGuard = results() / "base-guard.jsonl";
    if (fs::exists(cachedGuard) && !fs::exists(baseGuard)) {
        fs::create_directories(results());
        Platform::Files::writeAtomically(baseGuard, Platform::Files::read(cachedGuard));
    }

    // Each clip is transcribed by two models, so progress runs over 2 × total. The max with 1
    // keeps the division defined when every set is empty.
    std::size_t total = 0;
    for (const ClipSet& set : sets) {
        total += set.clips.size();
    }
    // Decided before the loop, so the tuned runtime is preloaded only when some tuned result file
    // is incomplete.
    bool tunedNeeded = false;
    for (const ClipSet& set : sets) {
        if (FineTunePipeline::missing(set.clips, results() / ("tuned-" + set.name + ".jsonl"))) {
            tunedNeeded = true;
            break;
        }
    }

    const fs::path tunedRuntime = work / "runtime";
    std::map<std::string, std::vector<ScoredClip>> scores;
    std::size_t doneBefore = 0;
    // Declared outside the model loop so the preload outlives the base pass. Its destruction on
    // any exit requests a stop and joins; the open ignores the token, so leaving waits for the
    // open to finish.
    std::unique_ptr<BackgroundTask<std::unique_ptr<SpeechModel>>> preload;
    for (const std::string_view model : modelNames) {
        std::unique_ptr<SpeechModel> transcriber;
        for (const ClipSet& set : sets) {
            const fs::path output = results() / (std::string(model) + "-" + set.name + ".jsonl");
            // A model loads lazily at the first set whose result file is incomplete; from then on
            // it serves every later set of that model, resuming each file.
            if (!transcriber && FineTunePipeline::missing(set.clips, output)) {
                log("loading " + std::string(model) + " model for checks");
                if (model == "tuned" && preload) {
                    // value() waits for the background open and rethrows its error, and it may be
                    // called only once, which `transcriber` being set guarantees.
                    transcriber = preload->value();
                } else {
                    transcriber = services_.open(model == "base" ? work / "base-runtime" : tunedRuntime);
                }
            }
            // Checked inside the set loop after the base load, so the base runtime finishes
            // loading before the tuned open starts beside the base transcription.
            if (model == "base" && tunedNeeded && !preload) {
                preload = std::make_unique<BackgroundTask<std::unique_ptr<SpeechModel>>>(
                    [open = services_.open, tunedRuntime](std::stop_token) { return open(tunedRuntime); });
            }
            std::vector<FineTuneEvaluation::TranscribedClip> lines;
            if (transcriber) {
                // Example: 300 clips in all, in the tuned held-out set with doneBefore 300 and 50
                // done gives 350 / 600 ≈ 0.58.
                const auto onProgress = [&](int done, int count) {
                    progress(PipelineStage::evaluation,
                             static_cast<double>(doneBefore + static_cast<std::size_t>(done)) /
                                 static_cast<double>(std::max<std::size_t>(2 * total, 1)),
                             fmt::format("{} model, {}: {} of {}", model, set.name, done, count));
                };
                lines = FineTuneEvaluation::Evaluation::transcribe(set.clips, work / "data", *transcriber, output,
                                                                   concurrentTranscriptions, onProgress, stop);
            } else {
                // No model was loaded, so this set's result file is complete and is only read
                // back.
                lines = FineTunePipeline::read(output);
            }
            // Keys are "<model>-<set>", matching the names the verdict reads below.
            std::vector<ScoredClip>& setScores = scores[std::string(model) + "-" + set.name];
            for (const FineTuneEvaluation::TranscribedClip& line : lines) {
                setScores.push_back(line.scored());
            }
            log(resultLine(model, set.name, setScores));
            // Advanced even for sets read from disk, so later progress fractions stay right.
            doneBefore += set.clips.size();
        }
        if (transcriber) {
            transcriber->unload();
        }
    }

    // sets[1] is the silence test in setNames order; its records supply the clip kinds.
    return FineTuneData::Verdict(scores["base-held-out"], scores["tuned-held-out"], scores["base-guard"],
                                 scores["tuned-guard"], scores["base-silence-test"], scores["tuned-silence-test"],
                                 FineTunePipeline::kinds(sets[1].clips), configuration.rules);
}

}  // namespace ClientFineTune
