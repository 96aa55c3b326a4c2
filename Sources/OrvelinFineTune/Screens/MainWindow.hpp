// The application's one main window, "Дообучение Orvelin": the root view with the current screen,
// a menu with the settings window and quitting, and the quit check. Closing the window quits the
// application; while work is under way it asks first, and "Продолжить работу" keeps the window
// open (an application without a window could not be reached again).
#pragma once

#include <QMainWindow>
#include <memory>

namespace OrvelinFineTune {

class AppModel;
class Dialogs;
class RootView;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    MainWindow(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    RootView& rootView() const { return *rootView_; }
    // Shows the settings window, making it first.
    void showSettings();
    QWidget* settingsWindow() const { return settingsWindow_.get(); }
    // Closing without the question: for a run of the program that nobody watches.
    void setAsksBeforeClosing(bool asks) { asksBeforeClosing_ = asks; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppModel& model_;
    Dialogs& dialogs_;
    RootView* rootView_;
    std::unique_ptr<QWidget> settingsWindow_;
    bool asksBeforeClosing_ = true;
};

}  // namespace OrvelinFineTune
