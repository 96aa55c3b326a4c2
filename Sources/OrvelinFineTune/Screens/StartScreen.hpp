// The first screen of the main window: the user brings in the client's recordings (drops a
// folder, a ZIP archive or a clip manifest, or picks one), sees what the survey found, sees the data
// panel or the resources warning while the run resources cannot be found, reads the notice of a
// stopped or refused run, finds the saved runs and goes on with "Далее".
#pragma once

#include <QWidget>
#include <filesystem>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;
class DropZone;
class SurveySummary;
class SymbolLabel;

class StartScreen : public QWidget {
    Q_OBJECT
public:
    StartScreen(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

signals:
    // The resources warning's link to the settings window was clicked.
    void settingsRequested();

private:
    QWidget* makeDropZone(QWidget* parent);
    void pick(bool directory);
    void choose(const std::filesystem::path& item);
    void refreshResources();
    void refreshInput();
    void refreshNotices();
    void refreshNext();

    AppModel& model_;
    Dialogs& dialogs_;
    QVBoxLayout* resourcesLayout_;
    QWidget* resourcesBlock_ = nullptr;
    SymbolLabel* runError_;
    QLabel* dropHeadline_;
    QWidget* scanning_;
    SymbolLabel* inputError_;
    SurveySummary* survey_;
    SymbolLabel* stoppedNotice_;
    QPushButton* next_;
};

}  // namespace OrvelinFineTune
