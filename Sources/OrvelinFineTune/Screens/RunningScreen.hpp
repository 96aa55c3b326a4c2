// The running screen: follows one fine-tuning run. One row per pipeline stage tells whether it is
// done, under way (with its progress bar, status and time left), failed or still to come; a failure
// shows its reason; a closed-by-default group holds the last 400 lines of the English log. The
// bottom bar stops a running run, or after a failure goes back and offers either to retry or, when
// the check folder was at fault, to change the run.
//
// Every value is read from the model as it changes; the time left is also re-read every 10 seconds,
// since it moves with the clock between progress events.
#pragma once

#include <QWidget>
#include <array>
#include <cstddef>

#include "ClientFineTune/PipelineStage.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTimer;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;
class DisclosureGroup;
class SymbolLabel;

class RunningScreen : public QWidget {
    Q_OBJECT
public:
    // Lines of the log the screen shows, the newest last.
    static constexpr std::size_t shownLogLines = 400;

    // How a stage row looks; its name is the row's "state" property.
    enum class StageState { done, current, failed, pending };

    RunningScreen(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

    // The state of `stage`'s row for the model's values now.
    static StageState stageState(const AppModel& model, ClientFineTune::PipelineStage stage);

private:
    struct StageRow {
        QWidget* row = nullptr;  // carries the "state" property
        QLabel* symbol = nullptr;
        QLabel* title = nullptr;
        QProgressBar* progress = nullptr;
        QLabel* status = nullptr;
    };

    QWidget* makeStages();
    QWidget* makeLog();

    void showTitle();
    void showStages();
    void showStatus();
    void showError();
    void showLog();
    void showBar();

    AppModel& model_;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    std::array<StageRow, ClientFineTune::allStages.size()> rows_{};
    SymbolLabel* error_ = nullptr;
    DisclosureGroup* logGroup_ = nullptr;
    QPlainTextEdit* logText_ = nullptr;
    std::size_t loggedLines_ = 0;
    bool logPending_ = false;
    QLabel* hint_ = nullptr;
    QPushButton* stop_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* retry_ = nullptr;
    QPushButton* edit_ = nullptr;
    QTimer* clock_ = nullptr;
};

}  // namespace OrvelinFineTune
