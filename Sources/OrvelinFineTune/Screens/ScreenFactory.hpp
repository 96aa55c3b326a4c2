// Where the root view and the main window get the screens they show, so that each is built afresh
// (with its own state starting over) every time the model moves to it.
#pragma once

#include <QWidget>
#include <memory>

namespace OrvelinFineTune {

class AppModel;
class Dialogs;

namespace ScreenFactory {

QWidget* runSettings(AppModel& model, Dialogs& dialogs, QWidget* parent);
QWidget* running(AppModel& model, Dialogs& dialogs, QWidget* parent);
QWidget* result(AppModel& model, Dialogs& dialogs, QWidget* parent);
// The settings window: a window of its own.
std::unique_ptr<QWidget> settingsWindow(AppModel& model, Dialogs& dialogs);

}  // namespace ScreenFactory
}  // namespace OrvelinFineTune
