/*
 * Shows the model's saved runs as rows of labels and buttons, rebuilt from scratch by rebuild()
 * whenever the model reports a change to the runs, the folders being packed or the resources. Rows
 * go into plainRows_ for a list of up to four runs or the collapsed form of a longer one. When the
 * user has expanded a longer list they go instead into a fresh widget inside scroll_, and only one
 * of the two containers is visible. The toggle flips showsAllRuns_, and row buttons hand their run
 * to the model or to Dialogs, so no row keeps state of its own.
 */
#include "OrvelinFineTune/Screens/SavedRunsSection.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/DiscardWidgets.hpp"
#include "OrvelinFineTune/Screens/ElidedLabel.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/PathNames.hpp"
#include "OrvelinFineTune/Screens/Symbols.hpp"

namespace OrvelinFineTune {

namespace {

// Builds the flat, auto-raised tool button used for a row's folder and delete actions, with a
// 16-pixel icon drawn in the secondary colour; the row it is parented to owns it.
QToolButton* symbolButton(Symbol symbol, const QString& help, QWidget* parent) {
    auto* button = new QToolButton(parent);
    button->setIcon(symbolIcon(symbol, Look::secondary()));
    button->setIconSize(QSize(16, 16));
    button->setToolTip(help);
    button->setAutoRaise(true);
    return button;
}

}  // namespace

SavedRunsSection::SavedRunsSection(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs), shownCount_(model.savedRuns().size()) {
    setObjectName(QStringLiteral("savedRuns"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* heading = new QLabel(QStringLiteral("Прошлые запуски"), this);
    heading->setFont(Look::headline());
    layout->addWidget(heading);

    plainRows_ = new QWidget(this);
    plainLayout_ = new QVBoxLayout(plainRows_);
    plainLayout_->setContentsMargins(0, 0, 0, 0);
    plainLayout_->setSpacing(4);
    layout->addWidget(plainRows_);

    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("savedRunsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setMinimumHeight(96);
    // These bounds keep an expanded list between 96 and 220 pixels tall, so past that height its
    // rows scroll instead of pushing the rest of the screen down.
    scroll_->setMaximumHeight(220);
    layout->addWidget(scroll_);

    // The toggle starts without text; rebuild sets both its text and its visibility.
    toggle_ = Look::linkButton({}, this);
    toggle_->setObjectName(QStringLiteral("savedRunsToggle"));
    toggle_->setFont(Look::callout());
    connect(toggle_, &QPushButton::clicked, this, [this] {
        // Flipping the flag alone changes nothing on a list of four or fewer runs, since rebuild
        // only honours it when the list is expandable.
        showsAllRuns_ = !showsAllRuns_;
        rebuild();
    });
    layout->addWidget(toggle_, 0, Qt::AlignLeft);

    error_ = Look::wrappingLabel({}, Look::callout(), Look::red(), this);
    error_->setObjectName(QStringLiteral("savedRunError"));
    layout->addWidget(error_);

    connect(&model_, &AppModel::savedRunsChanged, this, [this] {
        // Once the toggle is gone the list goes back to its plain form, also for runs added later.
        const std::size_t count = model_.savedRuns().size();
        // Example: five runs are shown in full and one is deleted; the count is now four, so the
        // flag is reset and a fifth run added later shows collapsed. An unchanged count keeps the
        // flag as it is.
        if (count != shownCount_ && count <= shortListLength) {
            showsAllRuns_ = false;
        }
        shownCount_ = count;
        rebuild();
    });
    // Packing folders decide which delete buttons are enabled and located resources decide whether
    // resume buttons are, so both need the rows rebuilt.
    connect(&model_, &AppModel::packingFoldersChanged, this, &SavedRunsSection::rebuild);
    connect(&model_, &AppModel::resourcesChanged, this, &SavedRunsSection::rebuild);
    connect(&model_, &AppModel::savedRunErrorChanged, this, &SavedRunsSection::refreshError);
    rebuild();
    refreshError();
}

void SavedRunsSection::rebuild() {
    const auto& runs = model_.savedRuns();
    // With no runs the whole section, heading included, is hidden.
    setVisible(!runs.empty());
    const bool expandable = runs.size() > shortListLength;
    const bool all = showsAllRuns_ && expandable;

    discardWidgets(*plainLayout_);
    // Its rows may hold the button being clicked right now.
    if (QWidget* old = scroll_->takeWidget()) {
        old->hide();
        // deleteLater defers destruction until control returns to the event loop, after the click
        // handler that triggered this rebuild has finished.
        old->deleteLater();
    }
    // A new content widget is set on the scroll area on every rebuild, even while collapsed, when
    // it holds nothing but its stretch.
    auto* scrolled = new QWidget;
    auto* scrolledLayout = new QVBoxLayout(scrolled);
    scrolledLayout->setContentsMargins(0, 0, 0, 0);
    scrolledLayout->setSpacing(4);
    // Example: seven runs collapsed show the newest four in plainRows_; expanded, all seven go
    // into the scrolled widget; three runs always show all three in plainRows_.
    const std::size_t shown = all || !expandable ? runs.size() : shortListLength;
    for (std::size_t index = 0; index < shown; ++index) {
        if (all) {
            scrolledLayout->addWidget(runRow(runs[index], scrolled));
        } else {
            plainLayout_->addWidget(runRow(runs[index], plainRows_));
        }
    }
    // The stretch keeps the rows at the top when they take less than the scroll area's height.
    scrolledLayout->addStretch(1);
    scroll_->setWidget(scrolled);
    scroll_->setVisible(all);
    plainRows_->setVisible(!all);

    toggle_->setVisible(expandable);
    // The expand text carries the total number of runs, for example seven, not the number hidden.
    toggle_->setText(all ? QStringLiteral("Скрыть старые запуски")
                         : QStringLiteral("Показать все запуски (%1)").arg(static_cast<qlonglong>(runs.size())));
}

void SavedRunsSection::refreshError() {
    const auto& error = model_.savedRunError();
    // The label is shown only while the model holds an error, and its text is cleared when it
    // holds none.
    error_->setVisible(error.has_value());
    error_->setText(error ? QString::fromStdString(*error) : QString());
}

QWidget* SavedRunsSection::runRow(const RunStore::SavedRun& run, QWidget* parent) {
    auto* row = new QWidget(parent);
    // Both the row's object name and its first label come from the last component of the run's
    // folder.
    row->setObjectName(QStringLiteral("run:") + lastComponent(run.folder));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* name = new QLabel(lastComponent(run.folder), row);
    name->setObjectName(QStringLiteral("runName"));
    name->setFont(Look::callout());
    layout->addWidget(name);
    auto* input = new ElidedLabel(lastComponent(run.configuration.input), row);
    input->setObjectName(QStringLiteral("runInput"));
    input->setFont(Look::callout());
    Look::setTextColor(*input, Look::secondary());
    // The input label takes all spare width, so it is the part that shrinks when the row is
    // narrow.
    layout->addWidget(input, 1);

    auto* open = new QPushButton(run.finished ? QStringLiteral("Итог") : QStringLiteral("Продолжить"), row);
    open->setFont(Look::callout());
    if (run.finished) {
        open->setObjectName(QStringLiteral("openReport"));
        // The lambdas capture the run by value, so each button keeps its own copy of the run
        // however the model's list changes afterwards.
        connect(open, &QPushButton::clicked, this, [this, run] { model_.openReport(run); });
    } else {
        open->setObjectName(QStringLiteral("resume"));
        // Resuming is offered only while the model has located resources.
        open->setEnabled(model_.locatedResources() != nullptr);
        connect(open, &QPushButton::clicked, this, [this, run] { model_.resume(run); });
    }
    layout->addWidget(open);

    auto* reveal = symbolButton(Symbol::folder, QStringLiteral("Показать папку запуска"), row);
    reveal->setObjectName(QStringLiteral("reveal"));
    connect(reveal, &QToolButton::clicked, this, [this, folder = run.folder] { dialogs_.reveal(folder); });
    layout->addWidget(reveal);

    auto* remove = symbolButton(Symbol::trash, QStringLiteral("Удалить запуск"), row);
    remove->setObjectName(QStringLiteral("delete"));
    // A run whose folder is being packed cannot be deleted until it leaves the packing folders and
    // the rows are rebuilt.
    remove->setEnabled(!model_.packingFolders().contains(run.folder));
    connect(remove, &QToolButton::clicked, this, [this, run] { askToDelete(run); });
    layout->addWidget(remove);
    return row;
}

void SavedRunsSection::askToDelete(const RunStore::SavedRun& run) {
    Dialogs::Question question;
    question.text = QStringLiteral("Удалить запуск?");
    question.informativeText = QStringLiteral("Папка запуска ") + lastComponent(run.folder) +
                               QStringLiteral(
                                   " будет удалена вместе с итогом и файлом модели. Модель, уже "
                                   "установленная на iPhone, останется.");
    question.buttons = {QStringLiteral("Удалить"), QStringLiteral("Отмена")};
    question.destructiveButton = 0;
    question.cancelButton = 1;
    question.defaultButton = 1;
    // Button 0 deletes and 1 cancels, with cancel as the default, so only an explicit choice of
    // the delete button reaches deleteRun; any other answer leaves the run alone.
    if (dialogs_.ask(this, question) == 0) {
        model_.deleteRun(run);
    }
}

}  // namespace OrvelinFineTune
