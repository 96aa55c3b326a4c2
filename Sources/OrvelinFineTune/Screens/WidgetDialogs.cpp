/*
 * Shows the two modal Qt dialogs the screens need and turns each into a plain result: a file
 * dialog that returns the chosen paths, and a message box that returns the index of the clicked
 * button. Both block in exec() until the user closes them.
 */
#include <QAbstractButton>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "OrvelinFineTune/Screens/Dialogs.hpp"

namespace OrvelinFineTune {

std::vector<std::filesystem::path> WidgetDialogs::open(QWidget* parent, const OpenRequest& request) {
    QFileDialog dialog(parent);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    switch (request.pick) {
        case OpenRequest::Pick::folder:
            dialog.setFileMode(QFileDialog::Directory);
            dialog.setOption(QFileDialog::ShowDirsOnly);
            break;
        case OpenRequest::Pick::file:
            dialog.setFileMode(QFileDialog::ExistingFile);
            break;
        case OpenRequest::Pick::files:
            dialog.setFileMode(QFileDialog::ExistingFiles);
            break;
    }
    // An empty filter list leaves the dialog's own default filter in place.
    if (!request.nameFilters.isEmpty()) {
        dialog.setNameFilters(request.nameFilters);
    }
    if (!request.message.isEmpty()) {
        dialog.setWindowTitle(request.message);
    }
    std::vector<std::filesystem::path> chosen;
    if (dialog.exec() == QDialog::Accepted) {
        for (const QString& file : dialog.selectedFiles()) {
            // encodeName gives the name in the local 8-bit file-system encoding, so the path holds
            // the bytes the system uses.
            chosen.emplace_back(QFile::encodeName(file).toStdString());
        }
    }
    return chosen;
}

int WidgetDialogs::ask(QWidget* parent, const Question& question) {
    QMessageBox box(parent);
    box.setWindowModality(Qt::ApplicationModal);
    box.setIcon(QMessageBox::NoIcon);
    box.setTextFormat(Qt::PlainText);
    box.setText(question.text);
    box.setInformativeText(question.informativeText);
    std::vector<QAbstractButton*> buttons;
    for (int index = 0; index < question.buttons.size(); ++index) {
        // The cancel test comes first, so an index that is both cancel and destructive gets the
        // reject role.
        const auto role = index == question.cancelButton        ? QMessageBox::RejectRole
                          : index == question.destructiveButton ? QMessageBox::DestructiveRole
                                                                : QMessageBox::AcceptRole;
        buttons.push_back(box.addButton(question.buttons[index], role));
    }
    // A negative or out-of-range default leaves the box without a default button.
    if (question.defaultButton >= 0 && question.defaultButton < static_cast<int>(buttons.size())) {
        box.setDefaultButton(qobject_cast<QPushButton*>(buttons[static_cast<std::size_t>(question.defaultButton)]));
    }
    // Pressing Escape then counts as a click on this button, so its index is returned below.
    if (question.cancelButton >= 0) {
        box.setEscapeButton(buttons[static_cast<std::size_t>(question.cancelButton)]);
    }
    box.exec();
    for (std::size_t index = 0; index < buttons.size(); ++index) {
        if (box.clickedButton() == buttons[index]) {
            return static_cast<int>(index);
        }
    }
    // No added button was clicked, so the answer is the cancel index, which is negative when the
    // question has no cancel button.
    return question.cancelButton;
}

}  // namespace OrvelinFineTune
