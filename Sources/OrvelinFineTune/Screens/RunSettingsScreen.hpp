// The run settings screen: the four run choices (goal, numbers, length and, under "Дополнительно",
// when a tuned model is accepted), the optional separate folder the model is checked on, a rough
// duration for each length, a warning when the disk is short of space, and the buttons that go
// back or start the run.
//
// Every choice is written straight into the model; the screen keeps only whether "Дополнительно"
// is open, which starts closed each time the screen is made and opens by itself whenever the model
// holds a check-folder error. It follows the model's preferences, survey and check folder as they
// change, and asks for the free space afresh on each of those changes: start is disabled below
// 10,000,000,000 free bytes, and free space that cannot be told counts as enough.
//
// Choosing a check folder surveys it on the main thread (the model does that in the call), under
// a busy cursor.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;
class DisclosureGroup;
class SegmentedPicker;
class SymbolLabel;

class RunSettingsScreen : public QWidget {
    Q_OBJECT
public:
    // Free bytes on the volume of the runs folder; none when the system does not say.
    using FreeSpace = std::function<std::optional<std::int64_t>()>;

    // Free bytes needed to start a run.
    static constexpr std::int64_t neededSpace = 10'000'000'000;

    // `freeSpace` defaults to the runs folder's volume (RunStore::freeSpace).
    RunSettingsScreen(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr, FreeSpace freeSpace = {});

private:
    QWidget* makeChoices();
    QWidget* makeLength();
    QWidget* makeAdvanced();
    QWidget* makeCheckFolder();

    void showPreferences();
    void showDurations();
    void showCheckFolder();
    void showSpace();
    void chooseCheckFolder();

    AppModel& model_;
    Dialogs& dialogs_;
    FreeSpace freeSpace_;

    SegmentedPicker* goal_ = nullptr;
    QLabel* goalDetail_ = nullptr;
    SegmentedPicker* numbers_ = nullptr;
    QLabel* numbersDetail_ = nullptr;
    QButtonGroup* length_ = nullptr;
    DisclosureGroup* advanced_ = nullptr;
    SegmentedPicker* proof_ = nullptr;
    QLabel* proofDetail_ = nullptr;
    QLabel* checkFolderName_ = nullptr;
    QPushButton* resetCheckFolder_ = nullptr;
    SymbolLabel* spaceWarning_ = nullptr;
    QLabel* checkFolderError_ = nullptr;
    QPushButton* start_ = nullptr;
};

}  // namespace OrvelinFineTune
