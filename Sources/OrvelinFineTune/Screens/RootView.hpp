// The content of the main window: the screen the model names in `screen`. Every move of the model
// to another screen discards the screen shown, with whatever the user had opened on it, and builds
// the new one afresh. The content cannot be made smaller than 720 x 560 pixels.
#pragma once

#include <QWidget>

namespace OrvelinFineTune {

class AppModel;
class Dialogs;

class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 720;
    static constexpr int minimumHeight = 560;

    RootView(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

    QWidget* screen() const { return screen_; }

signals:
    // A screen asked for the settings window.
    void settingsRequested();

private:
    void showScreen();

    AppModel& model_;
    Dialogs& dialogs_;
    QWidget* screen_ = nullptr;
};

}  // namespace OrvelinFineTune
