// The result screen: whether the tuned model beat the base model, the findings behind that verdict,
// the data the run used, the word error rates in a closed-by-default "Цифры" grid, and the next
// steps: a new run, the Markdown report and, for an accepted model, the model package (shown in
// the file manager, or its packing under way, or why packing failed).
//
// Everything comes from the model's report and follows it as it changes; without a report the
// screen is empty.
#pragma once

#include <QWidget>
#include <filesystem>
#include <functional>

class QGridLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;
class DisclosureGroup;
class SymbolLabel;

class ResultScreen : public QWidget {
    Q_OBJECT
public:
    // Opens a file in the desktop's default application for it; returns at once.
    using OpenFile = std::function<void(const std::filesystem::path&)>;

    // `openFile` defaults to the desktop's own opener (QDesktopServices).
    ResultScreen(AppModel& model, Dialogs& dialogs, QWidget* parent = nullptr, OpenFile openFile = {});

private:
    void showReport();
    void showFindings();
    void showNumbers();
    void showPackage();
    void openReport();
    void revealPackage();

    AppModel& model_;
    Dialogs& dialogs_;
    OpenFile openFile_;
    QWidget* content_ = nullptr;
    SymbolLabel* headline_ = nullptr;
    QWidget* findings_ = nullptr;
    QLabel* dataLine_ = nullptr;
    DisclosureGroup* numbersGroup_ = nullptr;
    QWidget* numbers_ = nullptr;
    QPushButton* revealPackage_ = nullptr;
    QWidget* packing_ = nullptr;
    QLabel* packingError_ = nullptr;
};

}  // namespace OrvelinFineTune
