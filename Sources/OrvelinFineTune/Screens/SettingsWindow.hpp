// The settings window: where the application takes its resources from, with a button to point it
// at a resources folder of the user's own; the version and folder of the downloaded training data
// (only when the application downloads its data); and the runs folder. Each folder can be shown in
// the file manager, which creates it first when it does not exist yet.
//
// The window keeps no state: the resources part follows the model's resources as they are located
// again, here or anywhere else (after an installation, for example).
#pragma once

#include <QWidget>

class QVBoxLayout;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;

class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // A top-level window 560 pixels wide.
    SettingsWindow(AppModel& model, Dialogs& dialogs);

private:
    QWidget* makeDataSection();
    QWidget* makeRunsSection();
    void showResources();
    void chooseResourcesFolder();

    AppModel& model_;
    Dialogs& dialogs_;
    QWidget* resources_ = nullptr;
};

}  // namespace OrvelinFineTune
