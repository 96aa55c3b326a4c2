// A run folder driven by stand-in services: clip cutting returns made-up clip records, the exporter
// and the engine write only their markers, and the "runtimes" hear each clip's reference text (or
// what a case makes them hear). The records, folders and events are real, so the run's order,
// resume rules and events can be checked exactly and in milliseconds.
#pragma once

#include <fmt/format.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <FineTuneData/DatasetError.hpp>
#include <FineTuneData/Manifest.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"

// Tests build one FakeRun, call run() once, then often clear the recorded vectors and call
// pipeline() again. Each pipeline() call gives a fresh pipeline over the same folders, so a later
// pass finds the files the first one left. Only run() clears events; opened, exports and the
// counters keep growing until a test clears them.
class FakeRun {
public:
    using ClipRecord = FineTuneData::ClipRecord;
    using PipelineEvent = ClientFineTune::PipelineEvent;
    using PipelineStage = ClientFineTune::PipelineStage;

    // Declared before pack, work and baseCheckpoint because their initialisers read it, and
    // members are initialised in declaration order.
    TempFolder folder{"pipeline"};
    std::filesystem::path pack = folder / "pack";
    std::filesystem::path work = folder / "run";
    // The base checkpoint's path as the configuration gives it.
    std::string baseCheckpoint = (folder / "base-checkpoint").string();

    // What the inputs give: clip records per set, cut by the stand-in builder.
    std::vector<ClipRecord> trainClips = clips("train", 50);
    // The clips service returns these for every set other than "train". Emptying either vector
    // makes that service throw noInput for the set.
    std::vector<ClipRecord> checkClips = clips("check", 10);
    // Only when true does configuration() set heldOutInput, to folder/"check".
    bool useCheckFolder = true;
    // Passed unchanged into the configuration, as is heldOutShare below.
    double silenceShare = 0;
    double heldOutShare = 0.15;
    // Notes the builder adds while cutting the training input.
    std::vector<std::string> notes;
    // The builder asks the timestamper for words once per input when set.
    bool needsTimestamps = false;

    // What a model ("base" or "tuned") hears for a clip; the reference text unless a case says.
    std::function<std::string(const std::string& model, const ClipRecord& clip)> hear =
        [](const std::string&, const ClipRecord& clip) { return clip.text; };

    // Called at the named points of the stand-in services ("clips", "export base-runtime", "export
    // runtime", "train step", "transcribe"), where a case may stop the run or fail.
    std::function<void(const std::string& point)> at = [](const std::string&) {};
    // The warm-up waits for its stop request instead of returning at once.
    bool warmUpWaitsForStop = false;

    // run() hands out its token and stopAt() requests a stop through it. A stop_source cannot be
    // reset, so once a stop is requested, every later run() on the same FakeRun starts already
    // stopped.
    std::stop_source stopSource;

    // What happened, for the checks.
    std::vector<PipelineEvent> events;
    // "runtime" is the folder the open service treats as the tuned model; any other name is opened
    // as the base model.
    std::vector<std::string> opened;  // runtime folder names, in opening order
    // Counts unload() calls across every Model opened, base and tuned together.
    int unloads = 0;
    int trainings = 0;
    std::vector<std::string> exports;  // target folder names
    // True only while the warm service is inside its call, so a case can see a warm-up still in
    // flight.
    bool warmUpRunning = false;
    int warmUps = 0;

    // The silence-test records get empty texts, so any words a model hears for them count as text
    // in a clip. One is kind "noise" and the other "music", so a case's hear function can single
    // out one of them.
    FakeRun() {
        FineTuneData::Manifest::write({}, pack / "mix.jsonl");
        FineTuneData::Manifest::write({}, pack / "noise.jsonl");
        FineTuneData::Manifest::write(clips("guard", 3), pack / "guard.jsonl");
        std::vector<ClipRecord> silence = clips("silence", 2);
        silence[0].text = silence[1].text = "";
        silence[0].kind = "noise";
        silence[1].kind = "music";
        FineTuneData::Manifest::write(silence, pack / "silence-test.jsonl");
    }

    // Clip records "<set>-00" ... with distinct texts, each from its own recording.
    static std::vector<ClipRecord> clips(const std::string& set, int count, int first = 0) {
        // Index i picks words[i % 10] and words[(i / 10) % 10], so texts stay distinct for up to
        // 100 clips. For example, i = 23 in set "train" gives "клиент мир лес train".
        static const std::vector<std::string> words{"дом", "кот", "лес", "мир", "сад",
                                                    "сыр", "пол", "нос", "лук", "мяч"};
        std::vector<ClipRecord> records;
        for (int i = first; i < first + count; ++i) {
            ClipRecord clip;
            // With {:02}, i = 5 gives the id "train-05"; the audio path uses {:05} and gives
            // "clips/train/00005.wav".
            clip.id = fmt::format("{}-{:02}", set, i);
            clip.audioFilepath = fmt::format("clips/{}/{:05}.wav", set, i);
            // The guard set gets a different first word from every other set.
            clip.text = fmt::format("{} {} {} {}", set == "guard" ? "общий" : "клиент", words[i % 10],
                                    words[(i / 10) % 10], set);
            clip.duration = 2.0;
            // Same value as the id, so no two clips share a recording.
            clip.recording = fmt::format("{}-{:02}", set, i);
            clip.kind = "client";
            clip.source = fmt::format("fingerprint {} {}", set, i);
            records.push_back(clip);
        }
        return records;
    }

    // All paths lie inside the temporary folder. The base runtime folder's name is
    // "base-runtime-installed", not "runtime", so opening it yields the base model.
    ClientFineTune::PipelineConfiguration configuration() const {
        ClientFineTune::PipelineConfiguration configuration(
            (folder / "input").string(), pack.string(), baseCheckpoint,
            (folder / "base-runtime-installed").string(), work.string(), {});
        if (useCheckFolder) {
            configuration.heldOutInput = (folder / "check").string();
        }
        configuration.silenceShare = silenceShare;
        configuration.heldOutShare = heldOutShare;
        return configuration;
    }

    // The event sink takes mutex_ because events may come from the pipeline's other threads, such
    // as the tuned runtime's preload. services() is called anew here, so edits to the clip vectors
    // or the pack manifests made before this call are picked up.
    ClientFineTune::FineTunePipeline pipeline() {
        return ClientFineTune::FineTunePipeline(
            configuration(),
            [this](const PipelineEvent& event) {
                std::lock_guard lock(mutex_);
                events.push_back(event);
            },
            services());
    }

    // Clearing events first leaves only this run's events in stages(), logLines() and progress().
    ClientFineTune::PipelineReport run() {
        events.clear();
        return pipeline().run(stopSource.get_token());
    }

    // The events of one kind.
    std::vector<PipelineStage> stages() const {
        // Keeps event order; stages(), logLines() and progress() each filter the same vector by
        // one variant alternative.
        std::vector<PipelineStage> result;
        for (const PipelineEvent& event : events) {
            if (const auto* stage = std::get_if<PipelineEvent::Stage>(&event.value)) {
                result.push_back(stage->stage);
            }
        }
        return result;
    }
    std::vector<std::string> logLines() const {
        std::vector<std::string> result;
        for (const PipelineEvent& event : events) {
            if (const auto* log = std::get_if<PipelineEvent::Log>(&event.value)) {
                result.push_back(log->line);
            }
        }
        return result;
    }
    std::vector<PipelineEvent::Progress> progress() const {
        std::vector<PipelineEvent::Progress> result;
        for (const PipelineEvent& event : events) {
            if (const auto* progress = std::get_if<PipelineEvent::Progress>(&event.value)) {
                result.push_back(*progress);
            }
        }
        return result;
    }

    // Replaces any earlier hook. Each service calls at() just before its cancellation check, so a
    // stop requested at "clips", "transcribe" or an export cancels that very call, and one at
    // "train step" is seen by shouldStop before that step's onStep.
    void stopAt(const std::string& point) {
        at = [this, point](const std::string& reached) {
            if (reached == point) {
                stopSource.request_stop();
            }
        };
    }

private:
    class Model final : public ClientFineTune::SpeechModel {
    public:
        Model(FakeRun& run, std::string model) : run_(run), model_(std::move(model)) {}
        // The hook runs before the cancellation check, so stopAt("transcribe") cancels this
        // transcription rather than a later one.
        std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop) const override {
            run_.at("transcribe");
            Platform::checkCancellation(stop);
            // The key must match a path stored by remember(): client clips by their own relative
            // path, pack clips with the "pack/" prefix. An unknown path makes map::at throw
            // std::out_of_range.
            const auto relative = audioFile.lexically_relative(run_.work / "data").generic_string();
            std::lock_guard lock(run_.mutex_);
            return run_.hear(model_, run_.byPath_.at(relative));
        }
        // Returns the same single timed word for any input.
        std::vector<FineTuneData::TimedWord> words(std::span<const float>, std::stop_token) override {
            return {{"слово", 0.0, 0.5}};
        }
        // Only counts; the model keeps answering transcribe calls afterwards.
        void unload() override {
            std::lock_guard lock(run_.mutex_);
            ++run_.unloads;
        }

    private:
        FakeRun& run_;
        std::string model_;
    };

    // The record is taken by value, so adding the prefix leaves the caller's records unchanged. A
    // later record with the same path overwrites an earlier one.
    void remember(const std::vector<ClipRecord>& records, const std::string& prefix = "") {
        for (ClipRecord record : records) {
            record.audioFilepath = prefix + record.audioFilepath;
            byPath_[record.audioFilepath] = record;
        }
    }

    // Rebuilds the path map from the current clip vectors and the pack manifests on each call.
    // This is why a case's edits to checkClips before run() reach transcription.
    ClientFineTune::PipelineServices services() {
        namespace fs = std::filesystem;
        remember(trainClips);
        remember(checkClips);
        remember(FineTuneData::Manifest::read(pack / "guard.jsonl"), "pack/");
        remember(FineTuneData::Manifest::read(pack / "silence-test.jsonl"), "pack/");

        ClientFineTune::PipelineServices services;
        // The model's name depends only on the folder name, so this works for any parent folder.
        services.open = [this](const fs::path& runtime) -> std::unique_ptr<ClientFineTune::SpeechModel> {
            std::lock_guard lock(mutex_);
            opened.push_back(runtime.filename().string());
            return std::make_unique<Model>(*this, runtime.filename() == "runtime" ? "tuned" : "base");
        };
        // The wait gives up mutex_ while it blocks and returns only when the stop is requested,
        // because the predicate is never true. Other callbacks can therefore run during a waiting
        // warm-up.
        services.warm = [this](const fs::path&, std::stop_token stop) {
            std::unique_lock lock(mutex_);
            ++warmUps;
            warmUpRunning = true;
            if (warmUpWaitsForStop) {
                std::condition_variable_any().wait(lock, stop, [] { return false; });
            }
            warmUpRunning = false;
        };
        // "train" gets trainClips and every other set gets checkClips. The clip count is added to
        // clientClips, but the notes are added only for the training input.
        services.clips = [this](const FineTuneData::ClientDataset&, const fs::path& from, const std::string& set,
                                FineTuneData::WordTimestamper* timestamper,
                                FineTuneData::ClientDataset::Summary& summary,
                                const ClientFineTune::PipelineServices::Log&, std::stop_token stop) {
            at("clips");
            Platform::checkCancellation(stop);
            const std::vector<ClipRecord>& made = set == "train" ? trainClips : checkClips;
            if (made.empty()) {
                throw FineTuneData::DatasetError::noInput(from);
            }
            if (needsTimestamps) {
                // The timestamper is dereferenced only in this branch, with an empty span of
                // samples.
                timestamper->words({}, stop);
            }
            summary.clientClips += static_cast<std::int64_t>(made.size());
            if (set == "train") {
                summary.notes.insert(summary.notes.end(), notes.begin(), notes.end());
            }
            return made;
        };
        // The training mix is the training clips unchanged; only the silence test comes from the
        // resource pack, repacked through packed(). The summary gets counts and hours of the sets
        // as given.
        services.mixes = [](const FineTuneData::ClientDataset&, const std::vector<ClipRecord>& train,
                            const std::vector<ClipRecord>& heldOut, const FineTuneData::ResourcePack& resourcePack,
                            FineTuneData::ClientDataset::Summary& summary) {
            FineTuneData::ClientDataset::Mixes mixes{train, {}};
            for (const ClipRecord& clip : resourcePack.silenceTest) {
                mixes.silenceTest.push_back(FineTuneData::ClientDataset::packed(clip));
            }
            summary.trainClips = static_cast<std::int64_t>(train.size());
            summary.trainHours = FineTuneData::hours(train);
            summary.heldOutClips = static_cast<std::int64_t>(heldOut.size());
            summary.heldOutHours = FineTuneData::hours(heldOut);
            summary.silenceTestClips = static_cast<std::int64_t>(mixes.silenceTest.size());
            return mixes;
        };
        // The target name is recorded before the hook, so an export stopped at its point still
        // shows in exports. Three model files are written, along with one log line.
        services.exportRuntime = [this](const fs::path&, const fs::path&, const fs::path& output,
                                        const ClientFineTune::PipelineServices::Log& log, std::stop_token stop) {
            exports.push_back(output.filename().string());
            at("export " + output.filename().string());
            Platform::checkCancellation(stop);
            for (const char* model : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
                Platform::Files::writeAtomically(output / model / "model.mil", "program");
            }
            log("AudioEncoder: 0.1 s");
            return std::vector<DarrowvaneCore::Darrowvaneer::TensorReport>{};
        };
        // Runs two steps with losses 0.5 and 0.25, then writes weights and a TRAINING.json holding
        // the record it was given.
        services.train = [this](const fs::path&, std::span<const QuillmarkCore::ManifestRow>, const fs::path&,
                                const fs::path& output, const QuillmarkCore::FineTuneSettings&,
                                const std::map<std::string, nlohmann::json>& record,
                                const ClientFineTune::PipelineServices::Log& log,
                                const std::function<void(std::int64_t, std::int64_t, float)>& onStep,
                                const std::function<bool()>& shouldStop) {
            // Counted on entry, so a training cancelled at its first step still counts.
            ++trainings;
            for (std::int64_t step = 1; step <= 2; ++step) {
                at("train step");
                if (shouldStop()) {
                    throw Platform::CancellationError();
                }
                onStep(step, 2, 0.5F / static_cast<float>(step));
            }
            log("saved " + output.string());
            Platform::Files::writeAtomically(output / "model.safetensors", "weights");
            Platform::Files::writeAtomically(output / "TRAINING.json", nlohmann::json(record).dump());
        };
        return services;
    }

    // Taken by the event sink and by open, warm, unload and transcribe, all of which the pipeline
    // may call from its own threads.
    std::mutex mutex_;
    // Keyed by the audio path relative to the run's data folder, as remember() prefixes it.
    std::map<std::string, ClipRecord> byPath_;
};
