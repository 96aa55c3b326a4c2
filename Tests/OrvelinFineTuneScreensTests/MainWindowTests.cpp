// The main window: the root view follows the model's screen and builds each screen afresh, the
// content keeps its minimum size, and closing asks first while work is under way.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QTest>

#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "OrvelinFineTune/Screens/QuitCheck.hpp"
#include "OrvelinFineTune/Screens/RootView.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

using namespace OrvelinFineTune;

TEST(RootView, ShowsTheModelsScreenAndBuildsItAfreshEachTime) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    ScriptedDialogs dialogs;
    RootView root(model, dialogs);
    // A fresh model opens on the start screen, and the root view's minimum size is 720 by 560.
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("startScreen"));
    EXPECT_EQ(root.minimumSizeHint(), QSize(720, 560));

    // Surveying three recordings gives the start screen a recordings group to expand, state that a
    // rebuilt screen must not keep.
    fixture.surveyed(fixture.input(), subtitledSurvey(3, 600));
    auto* files = root.screen()->findChild<DisclosureGroup*>(QStringLiteral("recordingsGroup"));
    files->setExpanded(true);
    QWidget* first = root.screen();

    // Going to settings and back to start must build a new start screen instead of reusing the
    // first.
    model.setScreen(AppModel::Screen::settings);
    EXPECT_EQ(root.screen()->objectName(), QStringLiteral("runSettingsScreen"));
    model.setScreen(AppModel::Screen::start);
    // The count comes after settle, so the replaced screen must be gone from the children by then
    // and exactly one startScreen remain.
    settle();
    EXPECT_NE(root.screen(), first);
    EXPECT_EQ(root.findChildren<QWidget*>(QStringLiteral("startScreen")).size(), 1);
    EXPECT_FALSE(root.screen()->findChild<DisclosureGroup*>(QStringLiteral("recordingsGroup"))->isExpanded());
}

// Closes the window as the window manager would; true when it closed.
bool closeWindow(MainWindow& window) {
    // A QCloseEvent starts out accepted, so the window closes unless its handler ignores the
    // event.
    QCloseEvent event;
    QCoreApplication::sendEvent(&window, &event);
    return event.isAccepted();
}

TEST(QuitCheck, AnIdleApplicationClosesWithoutAQuestion) {
    ScreenModel fixture;
    ScriptedDialogs dialogs;
    MainWindow window(fixture.model(), dialogs);
    EXPECT_TRUE(closeWindow(window));
    EXPECT_TRUE(dialogs.questions.empty());
}

TEST(QuitCheck, WhileARunOrAPackingIsUnderWayItAsksAndKeepsTheWindowUnlessTheUserQuits) {
    struct Case {
        const char* name;
        bool packing;
        std::optional<int> answer;  // none: the question was closed otherwise
        bool closes;
    };
    // Answer 0 is keep working and 1 is quit, in the order of the question's buttons; no answer
    // means the question was closed without a choice, which must also keep the window.
    const Case cases[] = {
        {"run, keep working", false, 0, false}, {"run, question dismissed", false, std::nullopt, false},
        {"run, quit", false, 1, true},          {"packing, keep working", true, 0, false},
        {"packing, quit", true, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScreenModel fixture(ScreenLaunch::withRuns({{"2026-12-01 10-00-00", true, true}}));
        AppModel& model = fixture.model();
        // A packing comes from opening a saved run's report, a run from surveying and starting.
        if (c.packing) {
            model.openReport(model.savedRuns().front());
            ASSERT_FALSE(model.packingFolders().empty());
        } else {
            fixture.surveyed(fixture.input(), subtitledSurvey(3, 600));
            model.start();
            ASSERT_TRUE(model.running());
        }
        ScriptedDialogs dialogs;
        if (c.answer) {
            dialogs.willAnswer(*c.answer);
        }
        MainWindow window(model, dialogs);
        EXPECT_EQ(closeWindow(window), c.closes);
        // Each close attempt asks exactly one question, worded the same whether a run or a packing
        // is under way.
        ASSERT_EQ(dialogs.questions.size(), 1U);
        const auto& question = dialogs.questions[0];
        EXPECT_EQ(question.text, QStringLiteral("Дообучение ещё идёт"));
        EXPECT_EQ(question.informativeText, QStringLiteral("Если выйти, его можно будет продолжить позже с того же "
                                                           "этапа: готовые этапы не повторяются."));
        EXPECT_EQ(question.buttons, QStringList({QStringLiteral("Продолжить работу"), QStringLiteral("Выйти")}));
        // Return answers "Продолжить работу".
        EXPECT_EQ(question.defaultButton, 0);
        EXPECT_EQ(model.running(), !c.packing);  // nothing is stopped by the question
    }
}

TEST(QuitCheck, AWindowToldNotToAskClosesWhileBusy) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    fixture.surveyed(fixture.input(), subtitledSurvey(3, 600));
    model.start();
    ScriptedDialogs dialogs;
    MainWindow window(model, dialogs);
    // With asking turned off, closing goes ahead even while a run is going, and no question is
    // recorded.
    window.setAsksBeforeClosing(false);
    EXPECT_TRUE(closeWindow(window));
    EXPECT_TRUE(dialogs.questions.empty());
}

}  // namespace
