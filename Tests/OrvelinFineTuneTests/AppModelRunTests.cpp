// Starting and following a run: events from several threads applied in sending order, the log's
// limit, finished stages, the remaining time, and how a run ends: report, stop, failure, retry.
#include <gtest/gtest.h>

#include "FineTuneData/DatasetError.hpp"
#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"

using namespace OrvelinFineTune;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineReport;
using ClientFineTune::PipelineStage;
using ModelFakes::surveyOfHours;
namespace fs = std::filesystem;

namespace {

using Stages = std::set<PipelineStage>;

// Builds a report whose verdict is accepted or rejected as asked, with a fixed runtime path, for
// scripts that end with a report.
PipelineReport report(bool accepted) {
    PipelineReport made;
    made.verdict.accepted = accepted;
    made.runtime = "/nowhere/runtime";
    return made;
}

// Keeps only the Log events' lines, in order, dropping stage and progress events, so the result
// can be set against the model's log line for line.
std::vector<std::string> logLines(const std::vector<PipelineEvent>& events) {
    std::vector<std::string> lines;
    for (const auto& event : events) {
        if (const auto* log = std::get_if<PipelineEvent::Log>(&event.value)) {
            lines.push_back(log->line);
        }
    }
    return lines;
}

}  // namespace

TEST(AppModelRun, EventsFromTwoThreadsApplyInSendingOrderAndAllBeforeTheEnd) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.surveyed(fixture.folders() / "Записи", surveyOfHours(6));
    std::vector<PipelineEvent> first{PipelineEvent::stage(PipelineStage::data)};
    std::vector<PipelineEvent> second;
    // Of the 2500 events on the first thread, every fifth (i divisible by 5, 500 of them) is
    // progress and the rest are 2000 log lines. The second thread adds 2500 log lines, for 4500 in
    // all.
    for (int i = 0; i < 2500; ++i) {
        first.push_back(i % 5 == 0 ? PipelineEvent::progress(PipelineStage::export_, i / 2500.0, "exporting")
                                   : PipelineEvent::log("export " + std::to_string(i)));
        second.push_back(PipelineEvent::log("evaluation " + std::to_string(i)));
    }
    // The last element is i = 2499, which was already a log line, so replacing it keeps the count
    // at 4500 and gives the last line sent from the run's thread a known text.
    first.back() = PipelineEvent::log("last of the export");
    // Without waitForStopOrRelease the fake run returns the accepted report as soon as both
    // threads have sent everything and joined.
    fixture.pipeline.script({.first = first, .second = second, .end = report(true), .waitForStopOrRelease = false});
    std::optional<std::string> lastLineAtTheEnd;
    std::size_t logNotices = 0;
    QObject::connect(&model, &AppModel::logChanged, [&] { ++logNotices; });
    // Records the log's last line at the moment the report arrives. Matching it to the last line
    // sent proves that no log event was applied after the end.
    QObject::connect(&model, &AppModel::reportChanged, [&] {
        if (!model.log().empty()) {
            lastLineAtTheEnd = model.log().back();
        }
    });

    model.start();
    ASSERT_TRUE(fixture.until([&] { return !model.running(); }));
    const auto sent = logLines(fixture.pipeline.sent());
    // The two threads interleave, so only the pipeline's own record of sending order shows what
    // the model should have kept.
    ASSERT_EQ(sent.size(), 4500U);
    ASSERT_EQ(model.log().size(), AppModel::logLimit);
    // The model keeps the newest logLimit lines, so its log must equal the last logLimit lines of
    // the sent order, in the same order.
    EXPECT_TRUE(std::equal(model.log().begin(), model.log().end(), sent.end() - AppModel::logLimit));
    EXPECT_EQ(lastLineAtTheEnd, sent.back());
    // One notice per log event.
    EXPECT_EQ(logNotices, sent.size());
    EXPECT_EQ(model.screen(), AppModel::Screen::result);
    EXPECT_EQ(model.finishedStages(),
              (Stages{PipelineStage::data, PipelineStage::training, PipelineStage::export_, PipelineStage::verdict}));
}

TEST(AppModelRun, TheLogDropsItsOldestLinesBeyond2000) {
    ModelFixture fixture;
    std::vector<PipelineEvent> events;
    for (int i = 1; i <= 2001; ++i) {
        events.push_back(PipelineEvent::log("line " + std::to_string(i)));
    }
    fixture.running(events);
    AppModel& model = fixture.model();
    // The run waits for a release, so the test waits on the last line rather than for the run to
    // end.
    ASSERT_TRUE(fixture.until([&] { return !model.log().empty() && model.log().back() == "line 2001"; }));
    ASSERT_EQ(model.log().size(), 2000U);
    EXPECT_EQ(model.log().front(), "line 2");
}

TEST(AppModelRun, StageEventsMarkTheEarlierStagesFinished) {
    struct Case {
        const char* name;
        std::vector<PipelineEvent> events;
        PipelineStage stage;
        Stages finished;
    };
    // The cases cover three situations. A verdict event alone marks every earlier stage finished.
    // A data event after training leaves only data finished. A training progress event after the
    // data stage moves the stage on and marks data finished.
    const std::vector<Case> cases{
        {"verdict first, as in a resumed run",
         {PipelineEvent::stage(PipelineStage::verdict)},
         PipelineStage::verdict,
         {PipelineStage::data, PipelineStage::training, PipelineStage::export_, PipelineStage::evaluation}},
        {"data keeps what was finished",
         {PipelineEvent::stage(PipelineStage::training), PipelineEvent::stage(PipelineStage::data)},
         PipelineStage::data,
         {PipelineStage::data}},
        {"progress of the next stage",
         {PipelineEvent::stage(PipelineStage::data), PipelineEvent::progress(PipelineStage::training, 0.25, "x")},
         PipelineStage::training,
         {PipelineStage::data}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        fixture.running(c.events);
        AppModel& model = fixture.model();
        // Every event has been handed over at this point, but the model applies them on the event
        // loop. The settle that follows gives the queued updates 200 ms to land before the checks.
        ASSERT_TRUE(fixture.until([&] { return fixture.pipeline.sent().size() == c.events.size(); }));
        ModelFixture::settle();
        EXPECT_EQ(model.stage(), c.stage);
        EXPECT_EQ(model.finishedStages(), c.finished);
    }
}

TEST(AppModelRun, AProgressEventStartsTheStageClockAndTheStatus) {
    ModelFixture fixture;
    fixture.running({PipelineEvent::stage(PipelineStage::data),
                     PipelineEvent::progress(PipelineStage::training, 0.20, "step 92 of 220, loss 0.131")});
    AppModel& model = fixture.model();
    ASSERT_TRUE(fixture.until([&] { return model.stage() == PipelineStage::training; }));
    ASSERT_TRUE(model.stageStart());
    EXPECT_EQ(model.stageStart()->fraction, 0.20);
    EXPECT_EQ(model.stageStart()->time, fixture.now());
    EXPECT_EQ(model.stageProgress(), 0.20);
    EXPECT_EQ(model.status(), Texts::status("step 92 of 220, loss 0.131"));

    // The estimate: none until the stage moved on by more than 0.03, none at the end.
    EXPECT_FALSE(model.stageRemaining());
    // 0.22 is only 0.02 past the 0.20 where the stage clock started, under the 0.03 needed for an
    // estimate.
    model.setStageProgress(0.22);
    EXPECT_FALSE(model.stageRemaining());
    fixture.advance(std::chrono::seconds(60));
    model.setStageProgress(0.50);
    ASSERT_TRUE(model.stageRemaining());
    // 0.30 of progress in 60 s is 0.005 per second, so the remaining 0.50 takes 0.50 / 0.005 = 100
    // s.
    EXPECT_NEAR(*model.stageRemaining(), 100.0, 1e-9);
    model.setStageProgress(1.0);
    EXPECT_FALSE(model.stageRemaining());
}

TEST(AppModelRun, AFinishedRunShowsItsReportAndTellsTheUser) {
    struct Case {
        const char* name;
        bool accepted;
        ModelFakes::RecordingNotifier::Notice notice;
    };
    const Case cases[] = {
        {"accepted", true, {"Модель готова", "На проверке дообученная модель распознала ваши записи лучше."}},
        {"rejected", false, {"Дообучение не помогло", "Лучше оставить исходную модель."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        fixture.running({PipelineEvent::stage(PipelineStage::evaluation)}, report(c.accepted));
        AppModel& model = fixture.model();
        // While the run is under way, exactly one sleep lock is held, taken with the fine-tuning
        // reason.
        EXPECT_EQ(fixture.inhibitor.held(), 1);
        EXPECT_EQ(fixture.inhibitor.reasons, std::vector<std::string>{"Дообучение модели распознавания"});
        ASSERT_TRUE(fixture.until([&] { return model.stage() == PipelineStage::evaluation; }));
        // The fake run has sent its events and waits. Releasing it lets it return the scripted
        // report.
        fixture.pipeline.release();
        ASSERT_TRUE(fixture.until([&] { return !model.running(); }));
        EXPECT_EQ(model.screen(), AppModel::Screen::result);
        ASSERT_TRUE(model.report());
        EXPECT_EQ(model.report()->verdict.accepted, c.accepted);
        // The end of the run must mark every stage finished, post exactly one notice for the
        // verdict, give back the sleep lock, and save one run that points at the model's work
        // folder.
        EXPECT_EQ(model.finishedStages().size(), ClientFineTune::allStages.size());
        EXPECT_EQ(fixture.notifier.notices, std::vector{c.notice});
        EXPECT_EQ(fixture.inhibitor.held(), 0);
        ASSERT_EQ(model.savedRuns().size(), 1U);
        EXPECT_EQ(model.savedRuns()[0].folder, model.work());
    }
}
