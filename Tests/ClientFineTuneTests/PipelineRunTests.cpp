// The order of a run, its events, what a resumed run skips, and how a stop ends it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/CancellationError.hpp>

#include "FakeRun.hpp"

namespace {

namespace fs = std::filesystem;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineStage;

// Builds the events expected while one model is evaluated: a loading log, then for each set one
// progress event per clip followed by a closing log. The fraction is (doneBefore + done) / 30,
// where 30 is the 15 clips of one model (10 + 2 + 3) counted for both models.
std::vector<PipelineEvent> evaluationEvents(const std::string& model, double doneBefore) {
    std::vector<PipelineEvent> events{PipelineEvent::log("loading " + model + " model for checks")};
    // The order of these pairs fixes the order of the expected events, and the whole list is
    // compared in order.
    const std::vector<std::pair<std::string, int>> sets{{"held-out", 10}, {"silence-test", 2}, {"guard", 3}};
    for (const auto& [set, count] : sets) {
        for (int done = 1; done <= count; ++done) {
            events.push_back(PipelineEvent::progress(PipelineStage::evaluation, (doneBefore + done) / 30,
                                                     fmt::format("{} model, {}: {} of {}", model, set, done, count)));
        }
        // Only the silence-test set reports clips that came out with text; the other sets report a
        // WER and a count of broken outputs.
        events.push_back(PipelineEvent::log(set == "silence-test"
                                                ? fmt::format("{} silence-test: text in 0 of 2 clips", model)
                                                : fmt::format("{} {}: WER 0.00%, 0 broken", model, set)));
        // The count carries on across sets, so the base model's fractions run 1/30 to 10/30 on
        // held-out, 11/30 and 12/30 on silence-test, and 13/30 to 15/30 on guard.
        doneBefore += count;
    }
    return events;
}

// A fresh FakeRun has no markers, so every stage runs once and the whole event stream can be
// compared element by element, with no event missing, added or moved.
TEST(PipelineRun, FreshRunSendsEveryEventInOrderAndWritesEveryFile) {
    FakeRun run;
    const ClientFineTune::PipelineReport report = run.run();

    // The same "AudioEncoder: 0.1 s" log follows each of the two exports, and the training stage
    // event is sent twice: once for the base export and once for training itself.
    std::vector<PipelineEvent> expected{
        PipelineEvent::stage(PipelineStage::data),
        PipelineEvent::progress(PipelineStage::data, 0, "cutting the recordings into clips"),
        PipelineEvent::progress(PipelineStage::data, 0.8, "mixing in general speech"),
        PipelineEvent::log(
            "50 recordings: 50 training clips (0.0 h), 10 held out (0.0 h); + 0 general, 0 without speech"),
        PipelineEvent::stage(PipelineStage::training),  // the base export, before training
        PipelineEvent::log("AudioEncoder: 0.1 s"),
        PipelineEvent::stage(PipelineStage::training),
        PipelineEvent::progress(PipelineStage::training, 0.5, "step 1 of 2, loss 0.500"),
        PipelineEvent::progress(PipelineStage::training, 1.0, "step 2 of 2, loss 0.250"),
        PipelineEvent::log("saved " + (run.work / "checkpoint").string()),
        PipelineEvent::stage(PipelineStage::export_),
        PipelineEvent::log("AudioEncoder: 0.1 s"),
        PipelineEvent::stage(PipelineStage::evaluation),
    };
    // The tuned model starts at doneBefore 15, so its first held-out clip reports 16/30 and its
    // last guard clip 30/30.
    for (const auto& events : {evaluationEvents("base", 0), evaluationEvents("tuned", 15)}) {
        expected.insert(expected.end(), events.begin(), events.end());
    }
    expected.push_back(PipelineEvent::stage(PipelineStage::verdict));
    // The default FakeRun ends rejected, so the verdict's reasons must be spliced into the
    // expected stream before the closing "Rejected" line.
    ASSERT_FALSE(report.verdict.accepted);
    ASSERT_FALSE(report.verdict.reasons.empty());
    for (const std::string& reason : report.verdict.reasons) {
        expected.push_back(PipelineEvent::log(reason));
    }
    expected.push_back(PipelineEvent::log("Rejected: keep the base model."));
    EXPECT_EQ(run.events, expected);

    // The base runtime is opened before the tuned one, each is unloaded once, and the single
    // warm-up has finished by the time run() returns.
    EXPECT_EQ(run.opened, (std::vector<std::string>{"base-runtime", "runtime"}));
    EXPECT_EQ(run.unloads, 2);
    EXPECT_EQ(run.warmUps, 1);
    EXPECT_FALSE(run.warmUpRunning);
    EXPECT_TRUE(report.trainingMinutes.has_value());
    // A rejected run packs nothing, so it has no package.
    EXPECT_FALSE(report.package.has_value());
    EXPECT_EQ(report.runtime, (run.work / "runtime").string());
    EXPECT_EQ(report.data.recordings, 50);
    // One output from each stage: the data files, both export reports, the training marker, a base
    // and a tuned result file, and both reports.
    for (const char* file : {"configuration.json", "data/summary.json", "data/train.jsonl", "data/held-out.jsonl",
                             "data/silence-test.jsonl", "data/guard.jsonl", "base-runtime/export-report.json",
                             "checkpoint/TRAINING.json", "runtime/export-report.json", "results/base-guard.jsonl",
                             "results/tuned-silence-test.jsonl", "report.json", "report.md"}) {
        EXPECT_TRUE(fs::exists(run.work / file)) << file;
    }
    EXPECT_TRUE(fs::is_symlink(run.work / "data" / "pack"));
    // Each written file must read back equal to the value the run returned or used, which ties
    // report.md to markdown() and configuration.json to configuration().
    EXPECT_EQ(ClientFineTune::PipelineReport::read(run.work / "report.json"), report);
    EXPECT_EQ(Platform::Files::read(run.work / "report.md"), ClientFineTune::FineTunePipeline::markdown(report));
    EXPECT_EQ(ClientFineTune::PipelineConfiguration::read(run.work / "configuration.json"), run.configuration());
}

TEST(PipelineRun, AcceptedRunPacksTheModelOnceAndNamesItInTheClosingLine) {
    FakeRun run;
    // The base model mishears every clip whose id starts with "check" and the tuned model hears
    // every clip exactly, so the tuned model wins and the run is accepted.
    run.hear = [](const std::string& model, const FineTuneData::ClipRecord& clip) {
        return model == "base" && clip.id.starts_with("check") ? "совсем другое" : clip.text;
    };
    const ClientFineTune::PipelineReport first = run.run();
    ASSERT_TRUE(first.verdict.accepted);
    ASSERT_TRUE(first.package.has_value());
    const fs::path package = *first.package;
    EXPECT_EQ(package.parent_path(), run.work);
    EXPECT_TRUE(fs::exists(package));
    const auto progress = run.progress();
    ASSERT_FALSE(progress.empty());
    // Packing is the last progress event, reported at 0.5 of the verdict stage.
    EXPECT_EQ(progress.back(), (PipelineEvent::Progress{PipelineStage::verdict, 0.5, "packing the model"}));
    // The closing log line and report.md both name the package path.
    EXPECT_EQ(run.logLines().back(), "Accepted: install " + package.string() + " in Orvelin.");
    EXPECT_NE(Platform::Files::read(run.work / "report.md").find("`" + package.string() + "`"), std::string::npos);

    // A second run finds every marker and the package: it reads, judges again and keeps the package.
    const auto written = fs::last_write_time(package);
    // Every marker and the package already exist, so the second run only evaluates and judges
    // again. An unchanged write time shows the package was not packed again, and no training
    // minutes are reported because training did not run.
    const ClientFineTune::PipelineReport second = run.run();
    EXPECT_EQ(second.package, first.package);
    EXPECT_EQ(fs::last_write_time(package), written);
    EXPECT_EQ(run.stages(), (std::vector<PipelineStage>{PipelineStage::evaluation, PipelineStage::verdict}));
    EXPECT_FALSE(second.trainingMinutes.has_value());
}

// Which stages a run sends again when one marker of a finished run is gone or damaged.
TEST(PipelineRun, ResumeRunsExactlyWhatItsMarkersLack) {
    using S = PipelineStage;
    // change damages the folder of a finished run; stages, exports, trainings and opened are what
    // the second run is expected to send, export, train and open.
    struct Case {
        std::string name;
        std::function<void(const fs::path& work)> change;
        std::vector<S> stages;
        std::vector<std::string> exports;
        int trainings;
        std::vector<std::string> opened;
    };
    // Builds a change that deletes one file or folder beneath the run folder.
    const auto remove = [](const char* entry) {
        return [entry](const fs::path& work) { fs::remove_all(work / entry); };
    };
    // A lost data summary redoes the data stage but no export or training; a lost export marker
    // redoes only that export; a lost result file reopens only the runtime of that model.
    const std::vector<Case> cases{
        {"every marker there", [](const fs::path&) {}, {S::evaluation, S::verdict}, {}, 0, {}},
        {"summary missing", remove("data/summary.json"), {S::data, S::evaluation, S::verdict}, {}, 0, {}},
        {"summary damaged",
         [](const fs::path& work) {
             // Truncated JSON must count as damaged, just as a missing summary does.
             Platform::Files::writeAtomically(work / "data" / "summary.json", "{\"recordings\": 1");
         },
         {S::data, S::evaluation, S::verdict},
         {},
         0,
         {}},
        {"summary of another shape",
         [](const fs::path& work) { Platform::Files::writeAtomically(work / "data" / "summary.json", "[]"); },
         {S::data, S::evaluation, S::verdict},
         {},
         0,
         {}},
        // Training is done, so the base export now reports as part of the export stage.
        {"base export marker missing",
         remove("base-runtime/export-report.json"),
         {S::export_, S::evaluation, S::verdict},
         {"base-runtime"},
         0,
         {}},
        {"base runtime missing",
         remove("base-runtime"),
         {S::export_, S::evaluation, S::verdict},
         {"base-runtime"},
         0,
         {}},
        {"training marker missing",
         remove("checkpoint/TRAINING.json"),
         {S::training, S::evaluation, S::verdict},
         {},
         1,
         {}},
        {"tuned export marker missing",
         remove("runtime/export-report.json"),
         {S::export_, S::evaluation, S::verdict},
         {"runtime"},
         0,
         {}},
        {"a base result file missing",
         remove("results/base-silence-test.jsonl"),
         {S::evaluation, S::verdict},
         {},
         0,
         {"base-runtime"}},
        {"a tuned result file missing",
         remove("results/tuned-guard.jsonl"),
         {S::evaluation, S::verdict},
         {},
         0,
         {"runtime"}},
    };
    // Each case starts from its own finished run, and the counters are cleared after the first run
    // so that they count only what the second run redoes.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        const ClientFineTune::PipelineReport first = run.run();
        c.change(run.work);
        run.exports.clear();
        run.opened.clear();
        run.trainings = 0;
        const ClientFineTune::PipelineReport again = run.run();
        EXPECT_EQ(run.stages(), c.stages);
        EXPECT_EQ(run.exports, c.exports);
        EXPECT_EQ(run.trainings, c.trainings);
        EXPECT_EQ(run.opened, c.opened);
        // Training minutes are reported only when training actually ran again.
        EXPECT_EQ(again.trainingMinutes.has_value(), c.trainings == 1);
        // Whatever was redone, the second run must reach the same verdict and the same data
        // summary as the first.
        EXPECT_EQ(again.verdict, first.verdict);
        EXPECT_EQ(again.data, first.data);
    }
}

// runtime is removed so that its export runs again. Only that target's staging folder is cleared;
// the base export does not run again, so its staging folder stays, and a folder of no known target
// is left alone.
TEST(PipelineRun, StaleStagingFoldersOfATargetGoBeforeItsExport) {
    FakeRun run;
    run.run();
    fs::remove_all(run.work / "runtime");
    for (const char* name : {".runtime.partial-1a2b", ".base-runtime.partial-9", ".other.partial"}) {
        fs::create_directories(run.work / name);
    }
    run.run();
    EXPECT_FALSE(fs::exists(run.work / ".runtime.partial-1a2b"));
    EXPECT_TRUE(fs::exists(run.work / ".base-runtime.partial-9"));
    EXPECT_TRUE(fs::exists(run.work / ".other.partial"));
}

// A stop at each point ends the run with the cancellation error, writes no marker for the step it
// interrupted, and leaves no warm-up running.
TEST(PipelineRun, StopEndsTheRunWithoutAMarkerAndJoinsTheWarmUp) {
    // point names where the stop is requested; warmUpWaits makes the warm-up block until the stop,
    // so the run has to stop it and join it before it returns.
    struct Case {
        std::string point;
        bool warmUpWaits;
        std::vector<std::string> absent;
        std::vector<std::string> present;
    };
    // absent holds the marker of the interrupted step and the output of the step after it; present
    // holds the marker of the step before it, which shows that finished work is kept.
    const std::vector<Case> cases{
        {"clips", false, {"data/summary.json", "base-runtime"}, {"configuration.json"}},
        {"export base-runtime", false, {"base-runtime", "checkpoint"}, {"data/summary.json"}},
        {"train step", true, {"checkpoint/TRAINING.json", "runtime"}, {"base-runtime/export-report.json"}},
        {"export runtime", true, {"runtime/export-report.json", "results"}, {"checkpoint/TRAINING.json"}},
        {"transcribe", false, {"report.json", "report.md"}, {"runtime/export-report.json"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        FakeRun run;
        run.warmUpWaitsForStop = c.warmUpWaits;
        run.stopAt(c.point);
        EXPECT_THROW(run.run(), Platform::CancellationError);
        // false here means the warm-up was joined before the cancellation left run().
        EXPECT_FALSE(run.warmUpRunning);
        for (const std::string& entry : c.absent) {
            EXPECT_FALSE(fs::exists(run.work / entry)) << entry;
        }
        for (const std::string& entry : c.present) {
            EXPECT_TRUE(fs::exists(run.work / entry)) << entry;
        }
    }
}

// A stage error other than cancellation must leave run() as the same exception, with its message
// intact, after the waiting warm-up has been stopped.
TEST(PipelineRun, AFailingStageStopsTheWarmUpAndPassesItsErrorOn) {
    FakeRun run;
    run.warmUpWaitsForStop = true;
    run.at = [](const std::string& point) {
        if (point == "train step") {
            throw std::runtime_error("out of memory");
        }
    };
    // The inner catch checks the message and then rethrows, so that EXPECT_THROW still sees the
    // exception type.
    EXPECT_THROW(
        {
            try {
                run.run();
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "out of memory");
                throw;
            }
        },
        std::runtime_error);
    // The warm-up started once and is no longer running, and no report was written for the failed
    // run.
    EXPECT_EQ(run.warmUps, 1);
    EXPECT_FALSE(run.warmUpRunning);
    EXPECT_FALSE(fs::exists(run.work / "report.json"));
}

}  // namespace
