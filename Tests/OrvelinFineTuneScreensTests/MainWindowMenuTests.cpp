// The main window's menu and the application's windows: the settings window opens from the
// keyboard on any desktop, and the application counts as in front (so no desktop notice is
// posted) whichever of its windows the user is looking at.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>

#include "OrvelinFineTune/Screens/ApplicationActivity.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

using namespace OrvelinFineTune;

// Makes `window` the active window, as a click on it would.
bool bringToFront(QWidget& window) {
    window.show();
    window.raise();
    window.activateWindow();
    return QTest::qWaitForWindowActive(&window);
}

TEST(MainWindow, CtrlCommaOpensTheSettingsWindow) {
    ScreenModel fixture;
    ScriptedDialogs dialogs;
    MainWindow window(fixture.model(), dialogs);
    ASSERT_TRUE(bringToFront(window));
    ASSERT_EQ(window.settingsWindow(), nullptr);

    QTest::keyClick(&window, Qt::Key_Comma, Qt::ControlModifier);

    ASSERT_NE(window.settingsWindow(), nullptr) << "the key did not reach the settings command";
    EXPECT_TRUE(window.settingsWindow()->isVisible());
    const auto* action = window.findChild<QAction*>(QStringLiteral("settingsAction"));
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(action->shortcut().toString(QKeySequence::PortableText), QStringLiteral("Ctrl+,"));
}

TEST(ApplicationActivity, TheApplicationIsInFrontWhicheverOfItsWindowsIsActive) {
    ScreenModel fixture;
    ScriptedDialogs dialogs;
    MainWindow window(fixture.model(), dialogs);
    window.showSettings();
    struct Case {
        const char* name;
        QWidget* active;
    };
    const Case cases[] = {
        {"the main window", &window},
        {"the settings window in front of the main window", window.settingsWindow()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(bringToFront(*c.active));
        EXPECT_TRUE(applicationIsActive());
    }
    EXPECT_FALSE(window.isActiveWindow()) << "the last case must leave the main window behind";
}

}  // namespace
