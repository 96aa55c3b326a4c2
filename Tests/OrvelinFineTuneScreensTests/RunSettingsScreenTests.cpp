/*
 * Tests the run settings screen through SettingsScreen, which surveys an input folder at a chosen
 * number of hours and moves the model to the settings screen. The helper builds the
 * RunSettingsScreen in a ScreenHost only on first use, so each test can change the model before
 * the screen sees it. The screen gets its free space from a lambda that reads a shared optional,
 * and a test can change that optional after the screen exists to check when the screen asks again.
 * The tests cover the start button's disk limit and warning, the check folder error, reset and
 * choice, and the goal, numbers, length and proof choices. They also cover the Return key and the
 * Back button.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QRadioButton>
#include <atomic>
#include <thread>

#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/RunSettingsScreen.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "ScreenHost.hpp"
#include "ScriptedDialogs.hpp"

namespace {

using FineTuneData::RunPreferences;
using OrvelinFineTune::AppModel;
using OrvelinFineTune::DisclosureGroup;
using OrvelinFineTune::RunSettingsScreen;
using OrvelinFineTune::SymbolLabel;

// The settings screen over a model with a surveyed input of `hours`, and a free space the test sets.
class SettingsScreen {
public:
    // The default of 50'000'000'000 free bytes is far above the 10'000'000'000 bytes the start
    // tests probe, so tests about other parts of the screen begin with Start enabled.
    explicit SettingsScreen(std::optional<std::int64_t> freeBytes = 50'000'000'000, double hours = 6)
        : free(std::make_shared<std::optional<std::int64_t>>(freeBytes)) {
        // The input is surveyed before the screen is chosen, so the settings screen starts with
        // surveyed hours to estimate lengths from.
        fixture.surveyed(fixture.folders() / "Записи", ModelFakes::surveyOfHours(hours));
        fixture.model().setScreen(AppModel::Screen::settings);
    }

    // Made on first use, so a test can set the model up first.
    ScreenHost& host() {
        // host_ stays null until the first call, and the screen is built at that moment from
        // whatever the model then holds.
        if (!host_) {
            // The lambda captures its own copy of the shared_ptr, so it keeps reading the same
            // optional that tests change through free.
            host_ = std::make_unique<ScreenHost>(
                new RunSettingsScreen(fixture.model(), dialogs, nullptr, [free = free] { return *free; }));
        }
        return *host_;
    }

    // Looks a QLabel up by object name and builds the screen if it does not exist yet, like every
    // helper here.
    QString text(const char* name) { return host().find<QLabel>(name).text(); }
    QString warning() { return host().find<SymbolLabel>("spaceWarning").text(); }
    // Reports whether the "advanced" disclosure group is expanded, which tests use to see whether
    // an error opened it.
    bool advancedOpen() { return host().find<DisclosureGroup>("advanced").isExpanded(); }

    ModelFixture fixture;
    ScriptedDialogs dialogs;
    std::shared_ptr<std::optional<std::int64_t>> free;

private:
    std::unique_ptr<ScreenHost> host_;
};

// Start is enabled from 10'000'000'000 bytes free, and unknown free space counts as enough. The
// warning shows decimal gigabytes to one place: 9'999'999'999 gives 10.0 and 2'345'000'000 gives
// 2.3.
TEST(RunSettingsScreen, StartNeedsTenGigabytesFreeAndWarnsBelow) {
    struct Case {
        const char* name;
        std::optional<std::int64_t> free;
        bool enabled;
        const char* warning;  // none when no warning shows
    };
    const Case cases[] = {
        {"exactly enough", 10'000'000'000, true, nullptr},
        {"one byte short", 9'999'999'999, false, "Мало места на диске: свободно 10.0 ГБ, нужно около 10 ГБ."},
        {"little", 2'345'000'000, false, "Мало места на диске: свободно 2.3 ГБ, нужно около 10 ГБ."},
        {"none", 0, false, "Мало места на диске: свободно 0.0 ГБ, нужно около 10 ГБ."},
        {"unknown counts as enough", std::nullopt, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh screen for each case, so each reads only its own free value when it is built.
        SettingsScreen screen(c.free);
        EXPECT_EQ(screen.host().find<QAbstractButton>("start").isEnabled(), c.enabled);
        // A warning is expected exactly when the case carries text, so a case without text also
        // checks that the label stays hidden.
        EXPECT_EQ(screen.host().shows("spaceWarning"), c.warning != nullptr);
        if (c.warning) {
            EXPECT_EQ(screen.warning(), QString::fromUtf8(c.warning));
        }
    }
}

TEST(RunSettingsScreen, FreeSpaceIsAskedAgainWhenTheScreenChanges) {
    // 1'000'000'000 bytes is below the limit, so Start begins disabled.
    SettingsScreen screen(1'000'000'000);
    ASSERT_FALSE(screen.host().find<QAbstractButton>("start").isEnabled());
    *screen.free = 20'000'000'000;
    // Only the free slot changed, so the new 20'000'000'000 bytes can only show after a model
    // change, such as choosing a goal, makes the screen ask again.
    screen.host().find<QAbstractButton>("goal.0").click();
    EXPECT_TRUE(screen.host().find<QAbstractButton>("start").isEnabled());
    EXPECT_FALSE(screen.host().shows("spaceWarning"));
}

// The suffix after the model's error says what happens if the user changes nothing. Without a
// check folder, 15% of the records are held out. With one, the user is told to pick another folder
// or press Reset in the advanced group.
TEST(RunSettingsScreen, CheckFolderErrorTellsWhatHappensIfNothingChanges) {
    struct Case {
        const char* name;
        bool folderSet;
        const char* suffix;
        const char* folderText;
    };
    const Case cases[] = {
        {"no check folder", false, " Выберите другую папку, иначе для проверки отложится 15% записей.",
         "часть ваших записей (15%)"},
        {"a check folder set", true,
         " Выберите другую папку или нажмите «Сбросить» в «Дополнительно»: тогда для проверки отложится 15% записей.",
         "Проверка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsScreen screen;
        AppModel& model = screen.fixture.model();
        if (c.folderSet) {
            // The check folder is set before the error and before the screen is built, so the
            // screen first appears with both.
            model.setHeldOutInput(screen.fixture.folders() / "Проверка");
        }
        model.setHeldOutError("Папка не подошла.");
        // advancedOpen builds the screen here, after the error is already in the model, so this
        // checks the group state on arrival.
        EXPECT_TRUE(screen.advancedOpen()) << "an error opens the group on arrival";
        EXPECT_EQ(screen.text("checkFolderError"), QStringLiteral("Папка не подошла.") + QString::fromUtf8(c.suffix));
        // The folder label shows the chosen folder's name, or the 15% held-out share when none is
        // set.
        EXPECT_EQ(screen.text("checkFolder"), QString::fromUtf8(c.folderText));
        EXPECT_EQ(screen.host().shows("resetCheckFolder"), c.folderSet);
    }
}

TEST(RunSettingsScreen, ResetDropsTheCheckFolderAndItsErrorButLeavesTheGroupOpen) {
    SettingsScreen screen;
    AppModel& model = screen.fixture.model();
    model.setHeldOutInput(screen.fixture.folders() / "Проверка");
    model.setHeldOutError("Папка не подошла.");
    // The screen is first built here with a folder and an error set, then Reset is clicked.
    screen.host().find<QAbstractButton>("resetCheckFolder").click();
    EXPECT_EQ(model.heldOutInput(), std::nullopt);
    EXPECT_EQ(model.heldOutError(), std::nullopt);
    EXPECT_FALSE(screen.host().shows("checkFolderError"));
    EXPECT_FALSE(screen.host().shows("resetCheckFolder"));
    EXPECT_EQ(screen.text("checkFolder"), QStringLiteral("часть ваших записей (15%)"));
    EXPECT_TRUE(screen.advancedOpen());
}

TEST(RunSettingsScreen, ErrorArrivingLaterOpensTheGroupAndNothingClosesIt) {
    SettingsScreen screen;
    // Built with no error, so the group starts closed and shows no error.
    EXPECT_FALSE(screen.advancedOpen());
    EXPECT_FALSE(screen.host().shows("checkFolderError"));
    screen.fixture.model().setHeldOutError("Папка не подошла.");
    // An error set after the screen exists opens the group as well.
    EXPECT_TRUE(screen.advancedOpen());
    screen.fixture.model().setHeldOutError(std::nullopt);
    // Clearing the error leaves the group open.
    EXPECT_TRUE(screen.advancedOpen());
}

TEST(RunSettingsScreen, ChosenCheckFolderIsSurveyedUnderTheBusyCursor) {
    SettingsScreen screen;
    const auto folder = screen.fixture.folders() / "Проверка";
    // The folder the dialog returns exists on disk.
    std::filesystem::create_directories(folder);
    // Three short notes are too few clips to check on.
    FineTuneData::InputSurvey few;
    for (int index = 1; index <= 3; ++index) {
        few.recordings.push_back(ModelFakes::recording("заметка " + std::to_string(index) + ".m4a",
                                                       FineTuneData::SourceRecording::Transcript::text, 12.0,
                                                       "other-" + std::to_string(index)));
    }
    // The fake surveyor answers this folder with the three-note survey.
    screen.fixture.surveyor.answer(folder, few);
    // The scripted dialog returns this folder for the next request.
    screen.dialogs.willChoose({folder});
    // The screen is built before the call count is taken, so the watcher waits only for the survey
    // that the click starts.
    screen.host();

    // The survey runs on the main thread, so the cursor is looked at from another one while the
    // survey is held.
    screen.fixture.surveyor.hold(folder);
    const int before = screen.fixture.surveyor.calls();
    std::atomic<bool> busyDuringSurvey = false;
    // The watcher releases the survey after checking the cursor. Without that release, the click
    // on the main thread would block and join would never return.
    std::thread watcher([&] {
        while (screen.fixture.surveyor.calls() == before) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const QCursor* cursor = QGuiApplication::overrideCursor();
        busyDuringSurvey = cursor && cursor->shape() == Qt::WaitCursor;
        screen.fixture.surveyor.release(folder);
    });
    // The click runs the folder dialog and then the survey on this thread, and returns only after
    // the watcher releases the survey.
    screen.host().find<QAbstractButton>("chooseCheckFolder").click();
    watcher.join();

    EXPECT_TRUE(busyDuringSurvey);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor goes with the survey";
    ASSERT_EQ(screen.dialogs.requests.size(), 1U);
    EXPECT_EQ(screen.dialogs.requests[0].pick, OrvelinFineTune::Dialogs::OpenRequest::Pick::folder);
    // The survey found too few clips, so the folder is not taken as the check input and an error
    // names it instead.
    EXPECT_EQ(screen.fixture.model().heldOutInput(), std::nullopt);
    EXPECT_TRUE(screen.host().shows("checkFolderError"));
    EXPECT_TRUE(screen.text("checkFolderError").startsWith(QStringLiteral("Папка «Проверка» не подошла.")));
    EXPECT_TRUE(screen.advancedOpen());
}

TEST(RunSettingsScreen, CancelledFolderChoiceChangesNothing) {
    SettingsScreen screen;
    const int before = screen.fixture.surveyor.calls();
    // No choice is scripted, and the test expects this click to end as a cancel: one dialog
    // request, no survey and no change to the model.
    screen.host().find<QAbstractButton>("chooseCheckFolder").click();
    EXPECT_EQ(screen.dialogs.requests.size(), 1U);
    EXPECT_EQ(screen.fixture.surveyor.calls(), before);
    EXPECT_EQ(screen.fixture.model().heldOutInput(), std::nullopt);
    EXPECT_EQ(screen.fixture.model().heldOutError(), std::nullopt);
}

TEST(RunSettingsScreen, ChoosingAGoalReplacesOnlyItsDescription) {
    SettingsScreen screen;
    const QString numbersBefore = screen.text("numbersDetail");
    EXPECT_EQ(screen.text("goalDetail"),
              QString::fromStdString(OrvelinFineTune::Texts::detail(RunPreferences::Goal::balanced)));
    // goal.0 is the own-voice goal; the default goal is balanced.
    screen.host().find<QAbstractButton>("goal.0").click();
    EXPECT_EQ(screen.fixture.model().preferences().goal, RunPreferences::Goal::ownVoice);
    EXPECT_EQ(screen.text("goalDetail"),
              QString::fromStdString(OrvelinFineTune::Texts::detail(RunPreferences::Goal::ownVoice)));
    EXPECT_EQ(screen.text("numbersDetail"), numbersBefore);
}

TEST(RunSettingsScreen, EveryChoiceIsWrittenIntoTheModelAtOnce) {
    SettingsScreen screen;
    screen.host().find<QAbstractButton>("numbers.1").click();
    screen.host().find<QAbstractButton>("length.2").click();
    // The advanced group is opened before its proof option is clicked.
    screen.host().find<QAbstractButton>("advanced.header").click();
    screen.host().find<QAbstractButton>("proof.1").click();
    // Goal stays at its default balanced value, while the other three fields come from the clicked
    // rows.
    const RunPreferences expected{.goal = RunPreferences::Goal::balanced,
                                  .numbers = RunPreferences::Numbers::learnClient,
                                  .length = RunPreferences::Length::thorough,
                                  .proof = RunPreferences::Proof::lenient};
    EXPECT_EQ(screen.fixture.model().preferences(), expected);
    EXPECT_EQ(screen.text("proofDetail"), QString::fromStdString(OrvelinFineTune::Texts::detail(expected.proof)));
}

// Each length row shows its title and a duration estimated for the surveyed hours, or for one hour
// when there is no survey.
TEST(RunSettingsScreen, LengthRowsEstimateForTheSurveyedHoursOrOneHour) {
    struct Case {
        const char* name;
        bool surveyed;
        double hours;
    };
    const Case cases[] = {{"surveyed 3 hours", true, 3.0}, {"no survey", false, 1.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsScreen screen(50'000'000'000, 3.0);
        if (!c.surveyed) {
            // newRun drops the surveyed input, and the screen is set to settings again after it.
            screen.fixture.model().newRun();
            screen.fixture.model().setScreen(AppModel::Screen::settings);
        }
        for (std::size_t index = 0; index < FineTuneData::allLengths.size(); ++index) {
            const auto length = FineTuneData::allLengths[index];
            const std::string name = "length." + std::to_string(index);
            EXPECT_EQ(
                screen.host().find<QRadioButton>(name.c_str()).text().toStdString(),
                OrvelinFineTune::Texts::title(length) + " · " + OrvelinFineTune::Texts::duration(length, c.hours));
        }
    }
}

TEST(RunSettingsScreen, ReturnStartsTheRunUnlessStartIsDisabled) {
    struct Case {
        const char* name;
        std::int64_t free;
        bool starts;
    };
    const Case cases[] = {{"enough space", 10'000'000'000, true}, {"too little space", 9'999'999'999, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsScreen screen(c.free);
        // The scripted pipeline waits for a stop or release, so a run started by Return is still
        // running when it is checked.
        screen.fixture.pipeline.script(
            {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = true});
        // Return starts the run only when Start is enabled: 10'000'000'000 bytes starts it, and
        // one byte fewer keeps the settings screen.
        screen.host().pressReturn();
        EXPECT_EQ(screen.fixture.model().running(), c.starts);
        EXPECT_EQ(screen.fixture.model().screen(), c.starts ? AppModel::Screen::running : AppModel::Screen::settings);
    }
}

TEST(RunSettingsScreen, BackReturnsToTheStartScreenKeepingTheChoices) {
    SettingsScreen screen;
    // goal.2 is the careful goal, and Back must keep it in the model.
    screen.host().find<QAbstractButton>("goal.2").click();
    screen.host().find<QAbstractButton>("back").click();
    EXPECT_EQ(screen.fixture.model().screen(), AppModel::Screen::start);
    EXPECT_EQ(screen.fixture.model().preferences().goal, RunPreferences::Goal::careful);
}

}  // namespace
