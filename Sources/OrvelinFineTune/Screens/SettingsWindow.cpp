/*
 * Builds a fixed-width top-level settings window from stacked Section blocks. A resources block is
 * replaced inside resources_ by showResources whenever the model's resources change, a
 * training-data block is built only when the model has a data manifest, and a runs block follows.
 * Section is a short-lived helper whose widgets live on through their parents, so each block is
 * built in one go and never updated in place. Folder buttons go through showFolder, which creates
 * the folder before asking Dialogs to reveal it, and the resources button asks for a folder and
 * hands it to the model.
 */
#include "OrvelinFineTune/Screens/SettingsWindow.hpp"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>
#include <filesystem>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/DiscardWidgets.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/PathNames.hpp"
#include "OrvelinFineTune/Screens/RoundedBox.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"

namespace OrvelinFineTune {

namespace {

constexpr int windowWidth = 560;

QString pathText(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

// The text of whatever error the resources were not located with.
QString describe(const std::exception_ptr& error) {
    // Rethrowing is how the stored exception is inspected: a std::exception yields its what()
    // text, and anything else falls back to Texts::describe.
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return QString::fromUtf8(exception.what());
    } catch (...) {
        return text(Texts::describe(error));
    }
}

// A section of the form: its header above a white rounded box that holds the rows.
class Section {
public:
    // A Section only builds and fills widgets; the object can go out of scope once widget() has
    // been added to a layout, because every widget it made is parented.
    Section(const QString& header, const QString& name, QWidget* parent)
        : widget_(new QWidget(parent)), rows_(new RoundedBox(Qt::white, 8, widget_)), grid_(new QGridLayout(rows_)) {
        widget_->setObjectName(name);
        auto* layout = new QVBoxLayout(widget_);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        auto* title = new QLabel(header, widget_);
        title->setObjectName(name + QStringLiteral(".header"));
        title->setFont(Look::headline());
        layout->addWidget(title);
        layout->addWidget(rows_);
        grid_->setContentsMargins(12, 10, 12, 10);
        grid_->setHorizontalSpacing(16);
        grid_->setVerticalSpacing(8);
        // Column 1 takes the spare width, so labels stay as narrow as their text while values fill
        // the rest and wrap when long.
        grid_->setColumnStretch(1, 1);
    }

    QWidget* widget() const { return widget_; }

    // A label on the leading side and its value, selectable, on the trailing side.
    void row(const QString& label, const QString& value, const QString& name) {
        // Each call appends at the grid's current row count, so rows appear in the order they are
        // added.
        const int at = grid_->rowCount();
        grid_->addWidget(new QLabel(label, rows_), at, 0, Qt::AlignLeft | Qt::AlignTop);
        auto* shown = new QLabel(value, rows_);
        shown->setObjectName(name);
        shown->setTextFormat(Qt::PlainText);
        shown->setWordWrap(true);
        shown->setAlignment(Qt::AlignRight | Qt::AlignTop);
        // Values can be selected with the mouse, for example to copy a path, but not edited.
        shown->setTextInteractionFlags(Qt::TextSelectableByMouse);
        Look::setTextColor(*shown, Look::secondary());
        grid_->addWidget(shown, at, 1);
    }

    // A widget across the whole row.
    void add(QWidget* widget, Qt::Alignment alignment = {}) {
        widget->setParent(rows_);
        grid_->addWidget(widget, grid_->rowCount(), 0, 1, 2, alignment);
    }

    QPushButton* button(const QString& title, const QString& name) {
        // The button is created without a parent; add reparents it into the box.
        auto* button = new QPushButton(title);
        button->setObjectName(name);
        add(button, Qt::AlignLeft);
        return button;
    }

private:
    QWidget* widget_;
    RoundedBox* rows_;
    QGridLayout* grid_;
};

// Creates the folder when it is missing (an error is left to the file manager to show) and shows it.
void showFolder(Dialogs& dialogs, const std::filesystem::path& folder) {
    std::error_code ignored;
    // A failure to create the folder is ignored, and reveal is still called.
    std::filesystem::create_directories(folder, ignored);
    dialogs.reveal(folder);
}

}  // namespace

SettingsWindow::SettingsWindow(AppModel& model, Dialogs& dialogs)
    : QWidget(nullptr, Qt::Window), model_(model), dialogs_(dialogs) {
    setObjectName(QStringLiteral("settingsWindow"));
    setWindowTitle(QStringLiteral("Настройки"));
    setFixedWidth(windowWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(18);
    resources_ = new QWidget(this);
    auto* resourcesLayout = new QVBoxLayout(resources_);
    resourcesLayout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(resources_);
    // The data section is built once here, so it reflects the manifest at construction and does
    // not follow later changes.
    if (model_.data().manifest()) {
        layout->addWidget(makeDataSection());
    }
    layout->addWidget(makeRunsSection());
    layout->addStretch(1);

    connect(&model_, &AppModel::resourcesChanged, this, &SettingsWindow::showResources);
    showResources();
}

void SettingsWindow::showResources() {
    auto* layout = resources_->layout();
    // The previous resources block is discarded before a new one is built into the same layout.
    discardWidgets(*layout);
    Section section(model_.data().manifest() ? QStringLiteral("Своя папка ресурсов (для разработки)")
                                             : QStringLiteral("Исходная модель и ресурсы"),
                    QStringLiteral("resources"), resources_);
    if (const auto* found = model_.locatedResources()) {
        section.row(QStringLiteral("Папка"), pathText(found->folder), QStringLiteral("resources.folder"));
        section.row(QStringLiteral("Набор ресурсов"), lastComponent(found->pack), QStringLiteral("resources.pack"));
        section.row(QStringLiteral("Чекпойнт"), lastComponent(found->baseCheckpoint),
                    QStringLiteral("resources.checkpoint"));
        section.row(QStringLiteral("Core ML модель"), lastComponent(found->baseRuntime),
                    QStringLiteral("resources.runtime"));
    } else {
        // Without located resources the model's resources value is read as the exception_ptr it
        // failed with; std::get throws std::bad_variant_access if it holds another alternative.
        auto* error =
            Look::wrappingLabel(describe(std::get<std::exception_ptr>(model_.resources())), Look::body(), Look::red());
        error->setObjectName(QStringLiteral("resources.error"));
        section.add(error);
    }
    // The choose-folder button is added last in both branches, so it sits below the rows or the
    // error.
    connect(section.button(QStringLiteral("Выбрать папку…"), QStringLiteral("chooseResources")), &QPushButton::clicked,
            this, &SettingsWindow::chooseResourcesFolder);
    layout->addWidget(section.widget());
}

QWidget* SettingsWindow::makeDataSection() {
    // Dereferences the manifest without a check; the constructor calls this only when one exists.
    const auto& manifest = *model_.data().manifest();
    Section section(QStringLiteral("Данные для обучения"), QStringLiteral("data"), this);
    section.row(QStringLiteral("Версия"),
                QString::number(manifest.version) + QStringLiteral(" от ") + text(manifest.date),
                QStringLiteral("data.version"));
    // The store's root is copied once into the button's lambda, so the button reveals the folder
    // shown at build time.
    const auto folder = model_.data().store().root;
    section.row(QStringLiteral("Хранятся в"), pathText(folder), QStringLiteral("data.folder"));
    connect(section.button(QStringLiteral("Показать в папке"), QStringLiteral("revealData")), &QPushButton::clicked,
            this, [this, folder] { showFolder(dialogs_, folder); });
    return section.widget();
}

QWidget* SettingsWindow::makeRunsSection() {
    Section section(QStringLiteral("Запуски"), QStringLiteral("runs"), this);
    section.row(QStringLiteral("Хранятся в"), pathText(RunStore::root()), QStringLiteral("runs.folder"));
    // The runs folder is computed on each use, like every other reader of it does.
    connect(section.button(QStringLiteral("Показать в папке"), QStringLiteral("revealRuns")), &QPushButton::clicked,
            this, [this] { showFolder(dialogs_, RunStore::root()); });
    return section.widget();
}

void SettingsWindow::chooseResourcesFolder() {
    Dialogs::OpenRequest request;
    request.pick = Dialogs::OpenRequest::Pick::folder;
    request.message = QStringLiteral("Папка с файлом resources.json");
    const auto chosen = dialogs_.open(this, request);
    // A cancelled dialog returns nothing and changes nothing; when several entries come back only
    // the first is used.
    if (!chosen.empty()) {
        model_.useResourcesFolder(chosen.front());
    }
}

}  // namespace OrvelinFineTune
