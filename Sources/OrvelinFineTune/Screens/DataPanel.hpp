// The start screen's panel for the resource data the application downloads: what has to be
// downloaded, the download with its progress and a stop button, the check and unpacking of each
// part, why the last attempt failed, and installing data files the user downloaded by hand. It
// shows the data installer of the model and calls only the installer's operations.
#pragma once

#include <QString>
#include <QTimer>

#include "OrvelinFineTune/Screens/RoundedBox.hpp"

class QLabel;
class QProgressBar;
class QPushButton;

namespace OrvelinFineTune {

class DataInstallerModel;
class Dialogs;
class Spinner;
class SymbolLabel;

class DataPanel : public RoundedBox {
    Q_OBJECT
public:
    DataPanel(DataInstallerModel& installer, Dialogs& dialogs, QWidget* parent = nullptr);

    // The explanation of the idle and failed looks, from the installer's byte counts and store.
    static QString description(const DataInstallerModel& installer);

private:
    void refresh();
    void openFiles();

    DataInstallerModel& data_;
    Dialogs& dialogs_;
    QLabel* title_;
    QWidget* downloading_;
    QProgressBar* progress_;
    QLabel* progressText_;
    QWidget* installing_;
    Spinner* spinner_;
    QLabel* installingText_;
    QWidget* idle_;
    QLabel* description_;
    SymbolLabel* failure_;
    QPushButton* download_;
    // The time left reads the clock, so the progress text is refreshed while a download runs.
    QTimer clock_;
};

}  // namespace OrvelinFineTune
