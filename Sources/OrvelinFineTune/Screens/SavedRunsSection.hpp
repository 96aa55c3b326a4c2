// The start screen's list of saved runs, newest first: per run its folder name (the start time),
// the name of its input, "Итог" for a finished run or "Продолжить" for an unfinished one, and
// buttons that show its folder and delete it after a question. From five runs on only the four
// newest show until the user asks for all of them, which then scroll in a box of their own.
#pragma once

#include <QWidget>
#include <cstddef>

#include "OrvelinFineTune/Model/RunStore.hpp"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;

class SavedRunsSection : public QWidget {
    Q_OBJECT
public:
    SavedRunsSection(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr);

    // The runs listed are cut to the newest four while there are more than four.
    static constexpr std::size_t shortListLength = 4;

    bool showsAllRuns() const { return showsAllRuns_; }

private:
    void rebuild();
    void refreshError();
    QWidget* runRow(const RunStore::SavedRun& run, QWidget* parent);
    void askToDelete(const RunStore::SavedRun& run);

    AppModel& model_;
    Dialogs& dialogs_;
    bool showsAllRuns_ = false;
    std::size_t shownCount_;
    QWidget* plainRows_;
    QVBoxLayout* plainLayout_;
    QScrollArea* scroll_;
    QPushButton* toggle_;
    QLabel* error_;
};

}  // namespace OrvelinFineTune
