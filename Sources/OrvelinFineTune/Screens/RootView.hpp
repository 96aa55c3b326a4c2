// The content of the main window: the screen the model names in `screen`. Every move of the model
// to another screen discards the screen shown, with whatever the user had opened on it, and builds
// the new one afresh. The content asks for at least 720 x 560 pixels and for more when the shown
// screen needs it, so the window follows the screen's own minimum and never squeezes it.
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

    // The shown screen's minimum, and never less than 720 x 560.
    QSize minimumSizeHint() const override;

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
