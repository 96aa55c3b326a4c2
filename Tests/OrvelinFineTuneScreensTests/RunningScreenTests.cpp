/*
 * Tests RunningScreen through RunScreen, which builds the screen on a ModelFixture's model only on
 * first use and reads each stage row as a Row: its state property, symbol, bold title and progress
 * visibility. Four Row values give the expected look of done, current, failed and pending rows.
 * Tests put the model into a running or failed run through the fixture, then set stage, finished
 * stages, progress, status and log on the model directly or through scripted pipeline events. They
 * check the rows, the status line with its time estimate, the log tail and its scrolling, the stop
 * button, what a failure offers, the Return key and the subtitle layout.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>

#include "FineTuneData/DatasetError.hpp"
#include "LayoutChecks.hpp"
#include "ModelFixture.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/RunningScreen.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "OrvelinFineTune/Screens/Symbols.hpp"
#include "ScreenHost.hpp"
#include "ScriptedDialogs.hpp"

namespace {

using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineStage;
using OrvelinFineTune::AppModel;
using OrvelinFineTune::RunningScreen;
using OrvelinFineTune::Symbol;

class RunScreen {
public:
    // Built on first call, so a test can put the model into a running or failed state first.
    ScreenHost& host() {
        if (!host_) {
            host_ = std::make_unique<ScreenHost>(new RunningScreen(fixture.model(), dialogs));
        }
        return *host_;
    }

    // The state, symbol and title font of one stage's row, and whether it shows progress.
    struct Row {
        std::string state;
        Symbol symbol;
        bool boldTitle;
        bool progress;
        bool operator==(const Row&) const = default;
    };
    // The row's widgets are found by name as "stage.<stage>" with ".symbol", ".title" and
    // ".progress" suffixes. The symbol is stored as an int property and cast back to Symbol.
    Row row(const std::string& stage) {
        const std::string name = "stage." + stage;
        return {host().find(name.c_str()).property("state").toString().toStdString(),
                static_cast<Symbol>(host().find((name + ".symbol").c_str()).property("symbol").toInt()),
                host().find<QLabel>((name + ".title").c_str()).font().bold(),
                host().shows((name + ".progress").c_str())};
    }

    QString text(const char* name) { return host().find<QLabel>(name).text(); }

    ModelFixture fixture;
    ScriptedDialogs dialogs;

private:
    std::unique_ptr<ScreenHost> host_;
};

// Of the four looks, current and failed have a bold title, and only current shows a progress bar.
const RunScreen::Row done{"done", Symbol::checkFilled, false, false};
const RunScreen::Row current{"current", Symbol::circleDotted, true, true};
const RunScreen::Row failed{"failed", Symbol::crossFilled, true, false};
const RunScreen::Row pending{"pending", Symbol::circle, false, false};

TEST(RunningScreen, EachStageRowShowsExactlyOneState) {
    struct Case {
        const char* name;
        bool failedRun;
        std::optional<PipelineStage> stage;
        std::set<PipelineStage> finished;
        // Rows follow this order, matching the stages array in the loop below.
        std::array<RunScreen::Row, 5> rows;  // data, training, export, evaluation, verdict
    };
    // A stage in the finished set shows done even when it is the current stage, and a failed run
    // marks its current stage failed. With no stage, every row is pending, even after a failure.
    const Case cases[] = {
        {"before the first stage", false, std::nullopt, {}, {pending, pending, pending, pending, pending}},
        {"training under way",
         false,
         PipelineStage::training,
         {PipelineStage::data},
         {done, current, pending, pending, pending}},
        {"a finished stage is never current",
         false,
         PipelineStage::training,
         {PipelineStage::data, PipelineStage::training},
         {done, done, pending, pending, pending}},
        {"failed in training",
         true,
         PipelineStage::training,
         {PipelineStage::data},
         {done, failed, pending, pending, pending}},
        {"failed before the first stage", true, std::nullopt, {}, {pending, pending, pending, pending, pending}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScreen screen;
        if (c.failedRun) {
            screen.fixture.failed(std::make_exception_ptr(std::runtime_error("disk on fire")));
        } else {
            screen.fixture.running();
        }
        // Stage and finished stages are set after the run state, so they override whatever the
        // fixture's run set.
        screen.fixture.model().setStage(c.stage);
        screen.fixture.model().setFinishedStages(c.finished);
        const char* stages[] = {"data", "training", "export", "evaluation", "verdict"};
        for (std::size_t index = 0; index < 5; ++index) {
            SCOPED_TRACE(stages[index]);
            EXPECT_EQ(screen.row(stages[index]), c.rows[index]);
        }
    }
}

TEST(RunningScreen, RowsFollowTheEventsOfARun) {
    RunScreen screen;
    // The events reach the model asynchronously, so the test waits for the progress value before
    // reading the rows.
    screen.fixture.running({PipelineEvent::stage(PipelineStage::data),
                            PipelineEvent::progress(PipelineStage::data, 0.5, "cutting the recordings into clips")});
    ASSERT_TRUE(ModelFixture::until([&] { return screen.fixture.model().stageProgress() == 0.5; }));
    EXPECT_EQ(screen.row("data"), current);
    // The progress bar counts in thousandths: 0.5 shows as 500.
    EXPECT_EQ(screen.host().find<QProgressBar>("stage.data.progress").value(), 500);
    // The pipeline's English status line is shown in the app's own wording.
    EXPECT_EQ(screen.text("stage.data.status"), QStringLiteral("нарезка записей на фрагменты"));
    EXPECT_EQ(screen.text("title"), QStringLiteral("Идёт дообучение"));
    // The subtitle joins the input folder's name and the default balanced goal.
    EXPECT_EQ(screen.text("subtitle"), QStringLiteral("Записи: Записи · цель: Баланс"));
}

TEST(RunningScreen, StatusLineJoinsTheStatusAndTheTimeLeft) {
    RunScreen screen;
    screen.fixture.running({PipelineEvent::stage(PipelineStage::training),
                            PipelineEvent::progress(PipelineStage::training, 0.1, "step 10 of 100, loss 0.500")});
    ASSERT_TRUE(ModelFixture::until([&] { return screen.fixture.model().stageStart().has_value(); }));
    // At 0.1 progress there is not yet enough to estimate the time left, so only the step part of
    // the status shows, without the loss.
    EXPECT_EQ(screen.text("stage.training.status"), QStringLiteral("шаг 10 из 100")) << "too little progress to time";

    // 0.4 of the stage in 100 s leaves 0.5 for 125 s, shown as 3 minutes.
    screen.fixture.advance(std::chrono::seconds(100));
    screen.fixture.model().setStageProgress(0.5);
    // 125 s is 2 min 5 s, and the estimate is rounded up to whole minutes.
    EXPECT_EQ(screen.text("stage.training.status"), QStringLiteral("шаг 10 из 100 · осталось ≈ 3 мин"));

    screen.fixture.model().setStatus("");
    // With an empty status, the time left shows alone, with no separator.
    EXPECT_EQ(screen.text("stage.training.status"), QStringLiteral("осталось ≈ 3 мин"));
    screen.fixture.model().setStageProgress(1.0);
    EXPECT_EQ(screen.text("stage.training.status"), QString()) << "nothing left to time at the end of a stage";
}

TEST(RunningScreen, LogShowsItsLastFourHundredLines) {
    struct Case {
        const char* name;
        int lines;
        int first;  // the first line shown
    };
    const Case cases[] = {{"a long log", 1000, 601}, {"a short log", 3, 1}, {"exactly the limit", 400, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScreen screen;
        screen.fixture.running();
        std::vector<std::string> lines;
        for (int line = 1; line <= c.lines; ++line) {
            lines.push_back("line " + std::to_string(line));
        }
        screen.fixture.model().setLog(lines);
        // The log group is opened so its text widget holds the lines.
        screen.host().find<QAbstractButton>("log.header").click();
        // Runs the event loop for 20 ms, with a condition that never holds, so queued updates of
        // the log land.
        runEventsUntil([] { return false; }, std::chrono::milliseconds(20));
        const QStringList shown = screen.host().find<QPlainTextEdit>("logText").toPlainText().split('\n');
        ASSERT_EQ(shown.size(), c.lines - c.first + 1);
        EXPECT_EQ(shown.front(), QStringLiteral("line %1").arg(c.first));
        EXPECT_EQ(shown.back(), QStringLiteral("line %1").arg(c.lines));
    }
}

TEST(RunningScreen, NewLinesScrollTheLogToItsEnd) {
    RunScreen screen;
    screen.fixture.running();
    screen.host().find<QAbstractButton>("log.header").click();
    // 300 lines are enough for the log to need scrolling.
    std::vector<std::string> lines(300, "a line of the run");
    screen.fixture.model().setLog(lines);
    auto& log = screen.host().find<QPlainTextEdit>("logText");
    // First waits for the scroll range to exist, then for the view to reach its end. The second
    // wait's result is checked by the next line.
    ASSERT_TRUE(ModelFixture::until([&] { return log.verticalScrollBar()->maximum() > 0; }));
    ModelFixture::until([&] { return log.verticalScrollBar()->value() == log.verticalScrollBar()->maximum(); });
    EXPECT_EQ(log.verticalScrollBar()->value(), log.verticalScrollBar()->maximum());
}

TEST(RunningScreen, StopIsDisabledOnceClickedAndReturnDoesNothingWhileRunning) {
    RunScreen screen;
    screen.fixture.running();
    auto& stop = screen.host().find<QAbstractButton>("stop");
    EXPECT_TRUE(stop.isEnabled());
    EXPECT_TRUE(screen.host().shows("hint"));

    // Running offers no default button, so Return neither stops nor ends the run.
    screen.host().pressReturn();
    EXPECT_TRUE(screen.fixture.model().running()) << "no default button while running";
    EXPECT_FALSE(screen.fixture.model().stopping());

    // After a click, stop disables itself and the model turns to stopping.
    stop.click();
    EXPECT_FALSE(stop.isEnabled());
    EXPECT_TRUE(screen.fixture.model().stopping());
}

TEST(RunningScreen, FailureOffersBackAndRetryOrChangingTheRun) {
    struct Case {
        const char* name;
        std::exception_ptr error;
        const char* offered;
        const char* hidden;
    };
    // A generic failure offers retry. A failure blamed on the check folder offers edit instead,
    // which sends the user back to change the run.
    const Case cases[] = {
        {"any failure", std::make_exception_ptr(std::runtime_error("disk on fire")), "retry", "edit"},
        {"the check folder's fault", std::make_exception_ptr(FineTuneData::DatasetError::unusableCheckFolder(3)),
         "edit", "retry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RunScreen screen;
        screen.fixture.failed(c.error);
        EXPECT_EQ(screen.text("title"), QStringLiteral("Дообучение остановилось"));
        EXPECT_TRUE(screen.host().shows("runError"));
        EXPECT_EQ(screen.host().find<OrvelinFineTune::SymbolLabel>("runError").text(),
                  QString::fromStdString(*screen.fixture.model().runError()));
        EXPECT_TRUE(screen.host().shows("back"));
        EXPECT_TRUE(screen.host().shows(c.offered));
        EXPECT_FALSE(screen.host().shows(c.hidden));
        EXPECT_FALSE(screen.host().shows("stop"));
        EXPECT_FALSE(screen.host().shows("hint"));
    }
}

TEST(RunningScreen, ReturnAfterAFailurePressesTheOfferedButton) {
    {
        SCOPED_TRACE("retry");
        RunScreen screen;
        screen.fixture.failed(std::make_exception_ptr(std::runtime_error("disk on fire")));
        const auto runs = screen.fixture.pipeline.runs().size();
        screen.host().pressReturn();
        // Return with retry offered starts another pipeline run, and the test waits for the run
        // count to grow.
        EXPECT_TRUE(ModelFixture::until([&] { return screen.fixture.pipeline.runs().size() > runs; }));
    }
    {
        SCOPED_TRACE("change the run");
        RunScreen screen;
        screen.fixture.failed(std::make_exception_ptr(FineTuneData::DatasetError::unusableCheckFolder(0)));
        // With edit offered, Return goes to the start screen.
        screen.host().pressReturn();
        EXPECT_EQ(screen.fixture.model().screen(), AppModel::Screen::start);
    }
}

TEST(RunningScreen, BackAfterAFailureStartsAfresh) {
    RunScreen screen;
    screen.fixture.failed(std::make_exception_ptr(std::runtime_error("disk on fire")));
    screen.host().find<QAbstractButton>("back").click();
    EXPECT_EQ(screen.fixture.model().screen(), AppModel::Screen::start);
    // Back after a failure clears the input as well as changing the screen.
    EXPECT_EQ(screen.fixture.model().input(), std::nullopt);
}

TEST(RunningScreen, ALongInputNameWrapsAndKeepsTheGoalInsideTheWindow) {
    RunScreen screen;
    screen.fixture.surveyed(screen.fixture.folders() /
                                "Записи клиента Иванова Петра Сергеевича за ноябрь и декабрь "
                                "2026 года с исправленными текстами и субтитрами",
                            ModelFakes::surveyOfHours(6));
    screen.fixture.running();
    // Layouts are settled first so the label heights and the window width are final.
    LayoutChecks::settleLayouts();
    const auto& subtitle = screen.host().find<QLabel>("subtitle");
    EXPECT_TRUE(subtitle.text().endsWith(QStringLiteral(" · цель: Баланс")));
    // A subtitle taller than one text line shows that the long name wrapped.
    EXPECT_GT(subtitle.height(), subtitle.fontMetrics().height());  // more than one line
    EXPECT_EQ(screen.host().window.width(), 720);
    // No part of the window is squeezed below its needs at the fixed 720 width.
    EXPECT_EQ(LayoutChecks::squeezedParts(screen.host().window), std::vector<std::string>());
}

TEST(RunningScreen, NoSubtitleWithoutAnInput) {
    RunScreen screen;
    // The model shows the running screen without an input or a run started.
    screen.fixture.model().setScreen(AppModel::Screen::running);
    EXPECT_FALSE(screen.host().shows("subtitle"));
    EXPECT_EQ(screen.row("data"), pending);
}

}  // namespace
