/*
 * Builds the run settings screen: a scrolled column of choices (goal, numbers, length, and a
 * collapsible group with the acceptance rule and the check folder), a free-space warning, a
 * check-folder error line and a back/start bar. Every control either writes a changed copy of the
 * model's preferences through setPreferences or calls a model method. The screen then redraws from
 * the model's change signals, not from its own clicks. The make* methods fill the widget pointer
 * members, and the show* methods read them, so the constructor must build before it shows. Each
 * show* method reads the model afresh and may run any number of times.
 */
#include "OrvelinFineTune/Screens/RunSettingsScreen.hpp"

#include <fmt/format.h>

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>
#include <limits>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/BusyCursor.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/PathNames.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"
#include "OrvelinFineTune/Screens/SegmentedPicker.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

using FineTuneData::RunPreferences;

namespace {

QLabel* heading(const QString& title, QWidget* parent) {
    auto* label = new QLabel(title, parent);
    label->setFont(Look::headline());
    return label;
}

QLabel* explanation(const QString& value, QWidget* parent) {
    return Look::wrappingLabel(value, Look::callout(), Look::secondary(), parent);
}

// Zero margins so nested blocks line up with the screen's own margins; only the spacing between
// rows varies per block.
QVBoxLayout* column(QWidget* widget, int spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// The position of `value` in `cases`.
template <typename Cases, typename Value>
int indexOf(const Cases& cases, Value value) {
    for (std::size_t index = 0; index < cases.size(); ++index) {
        if (cases[index] == value) {
            return static_cast<int>(index);
        }
    }
    return 0;
}

// One title per case, in the order of `cases`, so segment i of a picker always stands for
// cases[i].
template <typename Cases>
QStringList titles(const Cases& cases) {
    QStringList result;
    for (const auto value : cases) {
        result << text(Texts::title(value));
    }
    return result;
}

// A heading, a segmented picker of every case (at most 460 pixels wide) and the explanation of the
// chosen case under it. `choose` stores the case the user picks in the model.
template <typename Cases>
QWidget* choice(const QString& title, const QString& name, const Cases& cases, SegmentedPicker*& picker,
                QLabel*& detail, std::function<void(typename Cases::value_type)> choose) {
    // `picker` and `detail` are out-parameters that set the caller's member pointers before any
    // show* method reads them. The detail label starts empty and is filled by showPreferences.
    auto* block = new QWidget;
    auto* layout = column(block, 6);
    layout->addWidget(heading(title, block));
    picker = new SegmentedPicker(titles(cases), block);
    picker->setObjectName(name);
    picker->setMaximumWidth(460);
    layout->addWidget(picker);
    detail = explanation({}, block);
    detail->setObjectName(name + QStringLiteral("Detail"));
    layout->addWidget(detail);
    // The lambda copies `cases` and `choose`, so it still works after this function returns. The
    // picker's index maps back to the case at the same position because titles built the segments
    // in that order.
    QObject::connect(picker, &SegmentedPicker::activated, block,
                     [cases, choose](int index) { choose(cases[static_cast<std::size_t>(index)]); });
    return block;
}

}  // namespace

// An empty `freeSpace` is replaced by RunStore::freeSpace, so freeSpace_ is always callable when
// showSpace runs.
RunSettingsScreen::RunSettingsScreen(AppModel& model, Dialogs& dialogs, QWidget* parent, FreeSpace freeSpace)
    : QWidget(parent),
      model_(model),
      dialogs_(dialogs),
      freeSpace_(freeSpace ? std::move(freeSpace) : FreeSpace(RunStore::freeSpace)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("Что для вас важно"), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(Look::title());
    layout->addWidget(title);

    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("choices"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // makeChoices sets goal_, numbers_, length_, advanced_, proof_ and the check-folder widgets.
    // It must run before the show* calls at the end of the constructor.
    scroll->setWidget(makeChoices());
    // The scrolled content keeps the window's colour rather than the white of a text field.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->widget()->setAutoFillBackground(false);
    layout->addWidget(scroll, 1);

    // Starts with no text; showSpace sets both its text and whether it is visible.
    spaceWarning_ = new SymbolLabel(Symbol::diskWarning, {}, Look::red(), Look::body(), this);
    spaceWarning_->setObjectName(QStringLiteral("spaceWarning"));
    layout->addWidget(spaceWarning_);

    checkFolderError_ = Look::wrappingLabel({}, Look::callout(), Look::red(), this);
    checkFolderError_->setObjectName(QStringLiteral("checkFolderError"));
    layout->addWidget(checkFolderError_);

    auto* bar = new QHBoxLayout;
    auto* back = new QPushButton(QStringLiteral("Назад"), this);
    back->setObjectName(QStringLiteral("back"));
    bar->addWidget(back);
    bar->addStretch(1);
    start_ = new QPushButton(QStringLiteral("Начать дообучение"), this);
    start_->setObjectName(QStringLiteral("start"));
    start_->setDefault(true);
    DefaultAction::mark(*start_);
    bar->addWidget(start_);
    layout->addLayout(bar);

    connect(back, &QPushButton::clicked, this, [this] { model_.setScreen(AppModel::Screen::start); });
    connect(start_, &QPushButton::clicked, this, [this] {
        // The model surveys the check folder again before it starts.
        const BusyCursor busy;
        model_.start();
    });

    // Preference, survey and check-folder changes each redraw their own part and then end with
    // showSpace.
    connect(&model_, &AppModel::preferencesChanged, this, [this] {
        showPreferences();
        showSpace();
    });
    connect(&model_, &AppModel::surveyChanged, this, [this] {
        showDurations();
        showSpace();
    });
    connect(&model_, &AppModel::heldOutInputChanged, this, [this] {
        showCheckFolder();
        showSpace();
    });
    connect(&model_, &AppModel::heldOutErrorChanged, this, [this] {
        showCheckFolder();
        showSpace();
    });

    // Initial fill from the model's values now; the connections above only cover later changes.
    showPreferences();
    showDurations();
    showCheckFolder();
    showSpace();
}

// Goal and numbers pickers, the length rows and the Дополнительно group. The final stretch keeps
// them at the top when the scroll area is taller than its content.
QWidget* RunSettingsScreen::makeChoices() {
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 8, 0);
    layout->setSpacing(18);
    layout->addWidget(choice(QStringLiteral("Цель"), QStringLiteral("goal"), FineTuneData::allGoals, goal_, goalDetail_,
                             std::function([this](RunPreferences::Goal value) {
                                 // Copies the whole preferences, changes one field and writes the
                                 // copy back, so the other fields keep the model's values.
                                 auto preferences = model_.preferences();
                                 preferences.goal = value;
                                 model_.setPreferences(preferences);
                             })));
    layout->addWidget(choice(QStringLiteral("Числа"), QStringLiteral("numbers"), FineTuneData::allNumbers, numbers_,
                             numbersDetail_, std::function([this](RunPreferences::Numbers value) {
                                 auto preferences = model_.preferences();
                                 preferences.numbers = value;
                                 model_.setPreferences(preferences);
                             })));
    layout->addWidget(makeLength());
    layout->addWidget(makeAdvanced());
    layout->addStretch(1);
    return content;
}

QWidget* RunSettingsScreen::makeLength() {
    auto* block = new QWidget;
    auto* layout = column(block, 6);
    layout->addWidget(heading(QStringLiteral("Длительность"), block));
    length_ = new QButtonGroup(block);
    // Each button id is its index into allLengths, so idClicked maps back to a length, and
    // showPreferences and showDurations find a row by the same index. The row text stays empty
    // until showDurations fills it.
    for (std::size_t index = 0; index < FineTuneData::allLengths.size(); ++index) {
        auto* row = new QRadioButton(block);
        row->setObjectName(QStringLiteral("length.%1").arg(index));
        length_->addButton(row, static_cast<int>(index));
        layout->addWidget(row);
    }
    connect(length_, &QButtonGroup::idClicked, this, [this](int index) {
        auto preferences = model_.preferences();
        preferences.length = FineTuneData::allLengths[static_cast<std::size_t>(index)];
        model_.setPreferences(preferences);
    });
    layout->addWidget(
        explanation(QStringLiteral("Время примерное: обучение и проверка обеих моделей. Компьютер не уснёт, пока "
                                   "идёт работа."),
                    block));
    return block;
}

QWidget* RunSettingsScreen::makeAdvanced() {
    // Made without a parent; it becomes a child of the content widget when makeChoices adds it to
    // that layout.
    advanced_ = new DisclosureGroup(QStringLiteral("Дополнительно"));
    advanced_->setObjectName(QStringLiteral("advanced"));
    advanced_->header()->setObjectName(QStringLiteral("advanced.header"));
    auto* content = new QWidget(advanced_);
    auto* layout = column(content, 14);
    layout->setContentsMargins(0, 8, 0, 0);
    layout->addWidget(choice(QStringLiteral("Когда принимать модель"), QStringLiteral("proof"), FineTuneData::allProofs,
                             proof_, proofDetail_, std::function([this](RunPreferences::Proof value) {
                                 auto preferences = model_.preferences();
                                 preferences.proof = value;
                                 model_.setPreferences(preferences);
                             })));
    layout->addWidget(makeCheckFolder());
    advanced_->contentLayout()->addWidget(content);
    return advanced_;
}

QWidget* RunSettingsScreen::makeCheckFolder() {
    auto* block = new QWidget;
    auto* layout = column(block, 4);
    layout->addWidget(heading(QStringLiteral("Записи для проверки"), block));
    auto* row = new QHBoxLayout;
    checkFolderName_ = new QLabel(block);
    checkFolderName_->setObjectName(QStringLiteral("checkFolder"));
    // Plain text, so a folder name containing markup characters shows as typed.
    checkFolderName_->setTextFormat(Qt::PlainText);
    Look::setTextColor(*checkFolderName_, Look::secondary());
    row->addWidget(checkFolderName_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    resetCheckFolder_ = new QPushButton(QStringLiteral("Сбросить"), block);
    resetCheckFolder_->setObjectName(QStringLiteral("resetCheckFolder"));
    row->addWidget(resetCheckFolder_);
    auto* choose = new QPushButton(QStringLiteral("Выбрать…"), block);
    choose->setObjectName(QStringLiteral("chooseCheckFolder"));
    row->addWidget(choose);
    layout->addLayout(row);
    layout->addWidget(explanation(QStringLiteral("Отдельные записи, на которых модель проверяется и не учится. Без "
                                                 "них откладывается 15% записей."),
                                  block));

    // Clears the error as well as the folder. With both empty, showCheckFolder hides both the
    // reset button and the error line.
    connect(resetCheckFolder_, &QPushButton::clicked, this, [this] {
        model_.setHeldOutInput(std::nullopt);
        model_.setHeldOutError(std::nullopt);
    });
    connect(choose, &QPushButton::clicked, this, &RunSettingsScreen::chooseCheckFolder);
    return block;
}

// The model is written only from the activated and idClicked handlers. QButtonGroup::idClicked is
// not emitted by setChecked, so checking a radio button here does not write back.
void RunSettingsScreen::showPreferences() {
    const RunPreferences& preferences = model_.preferences();
    goal_->setCurrentIndex(indexOf(FineTuneData::allGoals, preferences.goal));
    goalDetail_->setText(text(Texts::detail(preferences.goal)));
    numbers_->setCurrentIndex(indexOf(FineTuneData::allNumbers, preferences.numbers));
    numbersDetail_->setText(text(Texts::detail(preferences.numbers)));
    length_->button(indexOf(FineTuneData::allLengths, preferences.length))->setChecked(true);
    proof_->setCurrentIndex(indexOf(FineTuneData::allProofs, preferences.proof));
    proofDetail_->setText(text(Texts::detail(preferences.proof)));
}

void RunSettingsScreen::showDurations() {
    // Without a survey, 1.0 is passed as the hours, so every row still gets a duration. Each row
    // reads as the length's title, " · ", and its duration.
    const double hours = model_.survey() ? model_.survey()->hours() : 1.0;
    for (std::size_t index = 0; index < FineTuneData::allLengths.size(); ++index) {
        const auto length = FineTuneData::allLengths[index];
        length_->button(static_cast<int>(index))
            ->setText(text(Texts::title(length) + " · " + Texts::duration(length, hours)));
    }
}

void RunSettingsScreen::showCheckFolder() {
    const auto& folder = model_.heldOutInput();
    // With no folder chosen, the row names the default share of the records. The reset button
    // appears only when there is a folder to reset.
    checkFolderName_->setText(folder ? lastComponent(*folder) : QStringLiteral("часть ваших записей (15%)"));
    resetCheckFolder_->setVisible(folder.has_value());

    const auto& error = model_.heldOutError();
    checkFolderError_->setVisible(error.has_value());
    // The advice appended to the error depends on whether a folder is set; with a folder, it also
    // points to the reset button.
    if (error) {
        checkFolderError_->setText(
            text(*error) +
            (folder ? QStringLiteral(" Выберите другую папку или нажмите «Сбросить» в «Дополнительно»: тогда для "
                                     "проверки отложится 15% записей.")
                    : QStringLiteral(" Выберите другую папку, иначе для проверки отложится 15% записей.")));
        // An error opens the group so its folder row is in sight; nothing here ever closes it.
        advanced_->setExpanded(true);
    }
}

void RunSettingsScreen::showSpace() {
    // A figure that cannot be told counts as the largest int64, so start stays enabled. Example:
    // 12,000,000,000 free bytes is at least 10,000,000,000, so start is enabled and there is no
    // warning. With 4,500,000,000 free, start is disabled and the warning reads 4.5 GB free, about
    // 10 GB needed.
    const auto free = freeSpace_();
    const bool enough = free.value_or(std::numeric_limits<std::int64_t>::max()) >= neededSpace;
    start_->setEnabled(enough);
    // The warning asks once more, so it shows the latest figure; no figure now means no warning.
    const auto shown = enough ? std::nullopt : freeSpace_();
    spaceWarning_->setVisible(shown.has_value());
    if (shown) {
        // Decimal gigabytes: bytes are divided by 1,000,000,000. {:.1f} keeps one decimal place
        // for the free space; {:.0f} rounds the needed space to a whole number.
        spaceWarning_->setText(text(fmt::format("Мало места на диске: свободно {:.1f} ГБ, нужно около {:.0f} ГБ.",
                                                static_cast<double>(*shown) / 1'000'000'000.0,
                                                static_cast<double>(neededSpace) / 1'000'000'000.0)));
    }
}

// A cancelled dialog returns an empty list and leaves the model unchanged. Otherwise only the
// first chosen path is passed on, and the busy cursor lasts until chooseHeldOut returns.
void RunSettingsScreen::chooseCheckFolder() {
    Dialogs::OpenRequest request;
    request.pick = Dialogs::OpenRequest::Pick::folder;
    const auto chosen = dialogs_.open(this, request);
    if (chosen.empty()) {
        return;
    }
    const BusyCursor busy;
    model_.chooseHeldOut(chosen.front());
}

}  // namespace OrvelinFineTune
