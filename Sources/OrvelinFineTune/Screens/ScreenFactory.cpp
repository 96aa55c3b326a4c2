/*
 * Builds each screen as a new widget under the caller's parent and stamps it with a fixed object
 * name; the settings window has no parent, so it comes back in a unique_ptr that the caller owns.
 */
#include "OrvelinFineTune/Screens/ScreenFactory.hpp"

#include "OrvelinFineTune/Screens/ResultScreen.hpp"
#include "OrvelinFineTune/Screens/RunSettingsScreen.hpp"
#include "OrvelinFineTune/Screens/RunningScreen.hpp"
#include "OrvelinFineTune/Screens/SettingsWindow.hpp"

namespace OrvelinFineTune::ScreenFactory {

namespace {

// Each screen is found by a name of its own (tests, the screenshot mode).
QWidget* named(QWidget* screen, const char* name) {
    screen->setObjectName(QString::fromLatin1(name));
    return screen;
}

}  // namespace

QWidget* runSettings(AppModel& model, Dialogs& dialogs, QWidget* parent) {
    return named(new RunSettingsScreen(model, dialogs, parent), "runSettingsScreen");
}

QWidget* running(AppModel& model, Dialogs& dialogs, QWidget* parent) {
    return named(new RunningScreen(model, dialogs, parent), "runningScreen");
}

QWidget* result(AppModel& model, Dialogs& dialogs, QWidget* parent) {
    return named(new ResultScreen(model, dialogs, parent), "resultScreen");
}

std::unique_ptr<QWidget> settingsWindow(AppModel& model, Dialogs& dialogs) {
    // No object name is set here; the settings window's constructor names itself.
    return std::make_unique<SettingsWindow>(model, dialogs);
}

}  // namespace OrvelinFineTune::ScreenFactory
