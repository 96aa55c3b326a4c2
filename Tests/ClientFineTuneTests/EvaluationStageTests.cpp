// The checks: which runtimes load, whether the tuned one is preloaded, what is read instead of
// transcribed, and the lines they log.
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>

#include "FakeRun.hpp"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> loadingLines(const std::vector<std::string>& lines) {
    std::vector<std::string> loading;
    for (const std::string& line : lines) {
        if (line.starts_with("loading ")) {
            loading.push_back(line);
        }
    }
    return loading;
}

TEST(EvaluationStage, LoadsOnlyTheRuntimesOfIncompleteResultFiles) {
    struct Case {
        std::string name;
        std::vector<std::string> removed;  // result files taken away after a complete evaluation
        std::vector<std::string> opened;
        std::vector<std::string> loading;
        bool progress;
    };
    const std::vector<Case> cases{
        {"all six complete", {}, {}, {}, false},
        {"base guard missing", {"base-guard"}, {"base-runtime"}, {"loading base model for checks"}, true},
        // The tuned runtime is preloaded at the first base set, although the base pass loads nothing.
        {"a tuned file missing", {"tuned-silence-test"}, {"runtime"}, {"loading tuned model for checks"}, true},
        {"one of each missing",
         {"base-held-out", "tuned-guard"},
         {"runtime", "base-runtime"},
         {"loading base model for checks", "loading tuned model for checks"},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        run.run();
        const FineTuneData::Verdict complete = run.pipeline().evaluate();
        for (const std::string& file : c.removed) {
            fs::remove(run.work / "results" / (file + ".jsonl"));
        }
        run.opened.clear();
        run.events.clear();
        auto pipeline = run.pipeline();
        EXPECT_EQ(pipeline.evaluate(), complete);
        // The preload runs on its own thread, so the order of two openings is not fixed.
        std::vector<std::string> opened = run.opened;
        std::vector<std::string> expected = c.opened;
        std::sort(opened.begin(), opened.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(opened, expected);
        EXPECT_EQ(loadingLines(run.logLines()), c.loading);
        EXPECT_EQ(!run.progress().empty(), c.progress);
        EXPECT_EQ(run.logLines().size(), c.loading.size() + 6);
    }
}

TEST(EvaluationStage, BaseGuardResultsComeFromThePacksCacheOnce) {
    FakeRun run;
    run.run();
    const fs::path results = run.work / "results";
    const std::string cached = Platform::Files::read(results / "base-guard.jsonl");
    // The pack's cache names the base checkpoint's folder and the decoding.
    const fs::path cache = run.pack / "results" / "guard-base-checkpoint-greedy.jsonl";
    Platform::Files::writeAtomically(cache, cached);
    fs::remove(results / "base-guard.jsonl");

    run.opened.clear();
    run.pipeline().evaluate();
    EXPECT_TRUE(run.opened.empty());
    EXPECT_EQ(Platform::Files::read(results / "base-guard.jsonl"), cached);

    // An existing result file is never replaced by the cache.
    Platform::Files::writeAtomically(cache, "");
    run.pipeline().evaluate();
    EXPECT_EQ(Platform::Files::read(results / "base-guard.jsonl"), cached);
}

TEST(EvaluationStage, TheCacheIsNamedByTheCheckpointFolderHoweverItsPathEnds) {
    struct Case {
        std::string name;
        std::string ending;  // after the checkpoint folder's path
    };
    const std::vector<Case> cases{{"no separator", ""}, {"one trailing separator", "/"}, {"two", "//"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        run.run();
        const fs::path results = run.work / "results";
        const std::string cached = Platform::Files::read(results / "base-guard.jsonl");
        Platform::Files::writeAtomically(run.pack / "results" / "guard-base-checkpoint-greedy.jsonl", cached);
        fs::remove(results / "base-guard.jsonl");

        run.baseCheckpoint += c.ending;
        run.opened.clear();
        run.pipeline().evaluate();
        EXPECT_TRUE(run.opened.empty()) << "the base runtime was loaded to transcribe the guard set again";
        EXPECT_TRUE(fs::exists(results / "base-guard.jsonl"));
    }
}

TEST(EvaluationStage, LogsEachSetsScoresAndNotANumberWithoutReferenceWords) {
    FakeRun run;
    for (std::size_t i = 0; i < run.checkClips.size(); ++i) {
        run.checkClips[i].text = "";
        run.checkClips[i].duration = 2.0 + 0.5 * static_cast<double>(i);  // not copies of one another
    }
    run.hear = [](const std::string& model, const FineTuneData::ClipRecord& clip) {
        return model == "tuned" && clip.kind == "music" ? "ля ля" : clip.text;
    };
    run.run();
    const auto lines = run.logLines();
    for (const char* line : {"base held-out: WER nan%, 0 broken", "tuned silence-test: text in 1 of 2 clips",
                             "base silence-test: text in 0 of 2 clips", "tuned guard: WER 0.00%, 0 broken"}) {
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
    }
}

}  // namespace
