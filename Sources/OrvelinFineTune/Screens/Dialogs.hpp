// What the screens ask of the desktop outside their own window: choosing folders and files, a
// message with buttons, and showing a file in the file manager. Screens ask through this interface,
// which the program fills with real dialogs (WidgetDialogs) and tests with answers they set
// beforehand, so no test ever shows a dialog or opens a file manager. `open` and `ask` block until
// the user answers, running a local event loop meanwhile.
#pragma once

#include <QString>
#include <QStringList>
#include <filesystem>
#include <vector>

#include "OrvelinFineTune/Model/DesktopServices.hpp"

class QWidget;

namespace OrvelinFineTune {

class Dialogs {
public:
    struct OpenRequest {
        enum class Pick { folder, file, files };
        Pick pick = Pick::folder;
        QString message;          // a line that says what to choose; may be empty
        QStringList nameFilters;  // for files, e.g. "Архив или манифест (*.zip *.jsonl)"; empty: any file
    };

    struct Question {
        QString text;                // the question itself, in bold
        QString informativeText;     // the explanation under it; may be empty
        QStringList buttons;         // in the order the platform lays out their roles
        int defaultButton = 0;       // the button Return answers
        int destructiveButton = -1;  // the button that deletes or loses something, drawn as such; -1: none
        int cancelButton = -1;       // the button Escape and closing the box answer; -1: none
    };

    virtual ~Dialogs() = default;

    // The chosen folders or files; none when the user cancels.
    virtual std::vector<std::filesystem::path> open(QWidget* parent, const OpenRequest& request) = 0;

    // The index of the button the user pressed; `cancelButton` (or -1 without one) when the box was
    // closed otherwise.
    virtual int ask(QWidget* parent, const Question& question) = 0;

    // Opens a file manager window with `item` selected; returns at once.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

// The real dialogs: QFileDialog and QMessageBox, application-modal over `parent`'s window, and the
// desktop's file manager.
class WidgetDialogs : public Dialogs {
public:
    explicit WidgetDialogs(FileManager& fileManager) : fileManager_(fileManager) {}

    std::vector<std::filesystem::path> open(QWidget* parent, const OpenRequest& request) override;
    int ask(QWidget* parent, const Question& question) override;
    void reveal(const std::filesystem::path& item) override { fileManager_.reveal(item); }

private:
    FileManager& fileManager_;
};

}  // namespace OrvelinFineTune
