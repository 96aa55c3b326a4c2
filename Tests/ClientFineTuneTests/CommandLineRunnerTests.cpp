// The pieces of the command-line runner: finding a run again by its configuration, naming a new
// run folder, and the progress display with its time estimate.
#include <gtest/gtest.h>
#include <stdio.h>

#include <ClientFineTune/PipelineConfiguration.hpp>
#include <ClientFineTune/RunFolderName.hpp>
#include <PipelineRunner/SavedRuns.hpp>
#include <PipelineRunner/TerminalProgress.hpp>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ClientFineTune::PipelineConfiguration;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineStage;
using PipelineRunner::Clock;

// Only maxSteps differs between these configurations, and findRun is always asked about job(2), so
// steps decide which saved runs count as the same job.
PipelineConfiguration job(std::optional<std::int64_t> steps = std::nullopt) {
    PipelineConfiguration configuration("/recordings", "/resources/pack", "/resources/base-checkpoint",
                                        "/resources/base-runtime", "", {});
    configuration.training.maxSteps = steps;
    return configuration;
}

TEST(SavedRuns, FindsTheNewestRunWithTheSameConfiguration) {
    struct Run {
        std::string name;
        std::optional<std::int64_t> steps;
        bool finished = false;
        bool damaged = false;
    };
    // Each case sets found to the expected folder name, or to none, and finished to the expected
    // finished flag of the run found.
    struct Case {
        std::string name;
        std::vector<Run> runs;
        std::optional<std::string> found;
        bool finished = false;
    };
    // Run names are timestamps, and the newer run wins even if it is unfinished. A damaged newer
    // run is skipped in favour of an older one.
    const std::vector<Case> cases{
        {"no runs", {}, std::nullopt},
        {"a finished run", {{"2026-01-01 10-00-00", 2, true}}, "2026-01-01 10-00-00", true},
        {"an unfinished run after a finished one",
         {{"2026-01-01 10-00-00", 2, true}, {"2026-01-02 10-00-00", 2}},
         "2026-01-02 10-00-00",
         false},
        {"other settings are another job", {{"2026-01-01 10-00-00", 3, true}}, std::nullopt},
        {"a newer run with a damaged configuration is passed over",
         {{"2026-01-01 10-00-00", 2, true}, {"2026-01-03 10-00-00", 2, false, true}},
         "2026-01-01 10-00-00",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TempFolder runs("saved-runs");
        for (const Run& run : c.runs) {
            PipelineConfiguration configuration = job(run.steps);
            // The saved configurations name their own folders as work, while the query's work is
            // empty. The cases still expect a match.
            configuration.work = (runs / run.name).string();
            configuration.write(runs / run.name / "configuration.json");
            if (run.finished) {
                // A report.json in the run folder is what marks the run finished.
                runs.write(fs::path(run.name) / "report.json", "{}");
            }
            if (run.damaged) {
                // This overwrites the valid configuration with truncated JSON.
                runs.write(fs::path(run.name) / "configuration.json", "{\"input\": ");
            }
        }
        const auto found = PipelineRunner::findRun(runs.path(), job(2));
        ASSERT_EQ(found.has_value(), c.found.has_value());
        if (found) {
            EXPECT_EQ(found->folder, runs / *c.found);
            EXPECT_EQ(found->finished, c.finished);
        }
    }
    // A missing runs folder gives no run rather than an error.
    EXPECT_FALSE(PipelineRunner::findRun("/nonexistent/runs", job(2)));
}

TEST(SavedRuns, ANewRunTakesTheNextFreeName) {
    const TempFolder runs("new-runs");
    const auto now = std::chrono::system_clock::now();
    // The first name has the length of a "YYYY-MM-DD HH-MM-SS" timestamp. Once that folder exists,
    // the same time gives the name with " 2" appended.
    const fs::path first = ClientFineTune::newRunFolder(runs.path(), now);
    EXPECT_EQ(first.parent_path(), runs.path());
    EXPECT_EQ(first.filename().string().size(), std::string("2026-01-01 10-00-00").size());
    fs::create_directories(first);
    EXPECT_EQ(ClientFineTune::newRunFolder(runs.path(), now), fs::path(first.string() + " 2"));
}

TEST(TerminalProgress, DurationsAndBars) {
    struct Case {
        Clock::duration duration;
        std::string text;
    };
    // Negative durations clamp to 0 s. Under a minute only seconds show; under an hour minutes and
    // padded seconds. From an hour on, seconds are dropped: 7322 s is 2 h 2 min 2 s and shows "2 h
    // 02 min".
    for (const Case& c : std::vector<Case>{{-5s, "0 s"},
                                           {59s, "59 s"},
                                           {60s, "1 min 00 s"},
                                           {3599s, "59 min 59 s"},
                                           {3600s, "1 h 00 min"},
                                           {7322s, "2 h 02 min"}}) {
        EXPECT_EQ(PipelineRunner::durationText(c.duration), c.text);
    }
    // The bar has 30 cells. 0.45 × 30 = 13.5 gives 13 filled cells. A fraction of 1.7 is clamped
    // to a full bar at 100%, and an empty label with no estimate leaves nothing after the
    // percentage.
    EXPECT_EQ(PipelineRunner::barLine(0.45, "step 9 of 20", 130s),
              "[#############-----------------]  45%  step 9 of 20  (about 2 min 10 s left)");
    EXPECT_EQ(PipelineRunner::barLine(1.7, "", std::nullopt), "[##############################] 100%");
}

TEST(TerminalProgress, TheEstimateFollowsTheRateSinceTheStageBegan) {
    const Clock::time_point start{};
    PipelineRunner::RemainingTime remaining;
    // The first update only sets the baseline, and an update with no progress since then gives no
    // estimate either.
    EXPECT_EQ(remaining.update(0.1, start), std::nullopt);
    EXPECT_EQ(remaining.update(0.1, start + 5s), std::nullopt);
    // Progress went from 0.1 to 0.3 in 10 s, a rate of 0.02 per second, so the remaining 0.7 takes
    // 35 s.
    EXPECT_EQ(remaining.update(0.3, start + 10s), std::chrono::duration_cast<Clock::duration>(35s));
    // A finished stage has nothing left to estimate.
    EXPECT_EQ(remaining.update(1.0, start + 20s), std::nullopt);
    // After restart the next update is a new baseline again.
    remaining.restart();
    EXPECT_EQ(remaining.update(0.5, start + 30s), std::nullopt);
}

TEST(TerminalProgress, WithoutATerminalEachTenthOfAStageIsOneLine) {
    char* buffer = nullptr;
    std::size_t size = 0;
    // open_memstream collects the output in memory. Buffer and size are read only after fclose, so
    // the progress object's scope closes first.
    FILE* stream = open_memstream(&buffer, &size);
    ASSERT_NE(stream, nullptr);
    Clock::time_point now{};
    {
        // The clock reads now, which moves exactly one second per step, so the estimates are
        // exact.
        PipelineRunner::TerminalProgress progress(stream, std::nullopt, [&now] { return now; });
        progress(PipelineEvent::stage(PipelineStage::training));
        progress(PipelineEvent::log("exported 12 tensors"));
        // Announcing the same stage again prints no second header.
        progress(PipelineEvent::stage(PipelineStage::training));
        for (int step = 1; step <= 20; ++step) {
            now += 1s;
            progress(PipelineEvent::progress(PipelineStage::training, step / 20.0, "step"));
        }
        progress(PipelineEvent::stage(PipelineStage::export_));
        progress.finish();
    }
    std::fclose(stream);
    const std::string text(buffer, size);
    std::free(buffer);
    // Only the first update and each new tenth print a line. At 10% (2 s) the rate since 5% (1 s)
    // is 0.05 per second, and 0.9 / 0.05 gives the 18 s shown. The 100% line has no estimate.
    EXPECT_EQ(text,
              "\n== Stage 2 of 5: training ==\n"
              "exported 12 tensors\n"
              "[#-----------------------------]   5%  step\n"
              "[###---------------------------]  10%  step  (about 18 s left)\n"
              "[######------------------------]  20%  step  (about 16 s left)\n"
              "[#########---------------------]  30%  step  (about 14 s left)\n"
              "[############------------------]  40%  step  (about 12 s left)\n"
              "[###############---------------]  50%  step  (about 10 s left)\n"
              "[##################------------]  60%  step  (about 8 s left)\n"
              "[#####################---------]  70%  step  (about 6 s left)\n"
              "[########################------]  80%  step  (about 4 s left)\n"
              "[###########################---]  90%  step  (about 2 s left)\n"
              "[##############################] 100%  step\n"
              "\n== Stage 3 of 5: export ==\n");
}

}  // namespace
