/*
 * Builds the start screen from AppModel. A scrolling column holds the title, a slot for the
 * resources block, the run error, the drop zone, the scanning row, the input error, the survey
 * summary, the stopped notice and the saved runs, while the next button sits below the scroll. The
 * four refresh methods read the model and set texts, visibility and the button's enabled state.
 * Model signals call them, and the constructor calls each once because signals only report later
 * changes. Drops and both pick buttons end in choose, which hands the path to the model.
 */
#include "OrvelinFineTune/Screens/StartScreen.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <exception>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DataPanel.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/DropZone.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/PathNames.hpp"
#include "OrvelinFineTune/Screens/ResourcesWarning.hpp"
#include "OrvelinFineTune/Screens/SavedRunsSection.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"
#include "OrvelinFineTune/Screens/ScrollColumn.hpp"
#include "OrvelinFineTune/Screens/Spinner.hpp"
#include "OrvelinFineTune/Screens/SurveySummary.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

namespace {

// An empty value hides the label and also clears its text, so no stale message is left behind the
// hidden label.
void showText(SymbolLabel& label, const std::optional<std::string>& value) {
    label.setVisible(value.has_value());
    label.setText(value ? text(*value) : QString());
}

// Kept as UTF-8 bytes in a narrow string; makeDropZone converts it with QString::fromUtf8.
const char* const dropHint =
    "Архив или папку из Orvelin («Выгрузить для Mac» или «Аудио и текст») можно перетащить как есть, в том числе "
    "с исправленным «Текст.txt». В других папках рядом с каждым аудиофайлом — текст с тем же именем (.txt, .srt "
    "или .vtt) или один текстовый файл, где текст каждой записи стоит под именем её аудиофайла. Длинные записи с "
    "обычным текстом выровняются автоматически.";

}  // namespace

StartScreen::StartScreen(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
    setObjectName(QStringLiteral("startScreen"));
    auto* screen = new QVBoxLayout(this);
    screen->setContentsMargins(0, 0, 0, 0);
    screen->setSpacing(0);
    // Everything above "Далее" scrolls when the window is too short for it: a survey's problems,
    // the resources block and the saved runs together can be taller than a laptop's screen.
    auto* scroll = new ScrollColumn(this);
    scroll->setObjectName(QStringLiteral("startScroll"));
    screen->addWidget(scroll, 1);
    QWidget* content = scroll->widget();
    QVBoxLayout* layout = scroll->column();
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(16);

    auto* title = new QLabel(QStringLiteral("Дообучение модели на ваших записях"), content);
    title->setFont(Look::title());
    layout->addWidget(title);
    layout->addWidget(Look::wrappingLabel(QStringLiteral("Модель распознавания подстроится под ваш голос, микрофон и "
                                                         "лексику. Всё происходит на этом компьютере: записи и "
                                                         "модель никуда не отправляются."),
                                          Look::body(), Look::secondary(), content));

    // A slot inside the scrolling content that holds the one widget refreshResources puts in and
    // swaps out.
    resourcesLayout_ = new QVBoxLayout;
    resourcesLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(resourcesLayout_);

    runError_ = new SymbolLabel(Symbol::warningFilled, {}, Look::red(), Look::body(), content);
    runError_->setObjectName(QStringLiteral("runError"));
    layout->addWidget(runError_);

    layout->addWidget(makeDropZone(content));

    scanning_ = new QWidget(content);
    scanning_->setObjectName(QStringLiteral("scanning"));
    auto* scanningRow = new QHBoxLayout(scanning_);
    scanningRow->setContentsMargins(0, 0, 0, 0);
    scanningRow->addWidget(new Spinner(14, scanning_));
    scanningRow->addWidget(new QLabel(QStringLiteral("Смотрю записи…"), scanning_));
    scanningRow->addStretch(1);
    layout->addWidget(scanning_);
    inputError_ = new SymbolLabel(Symbol::warningFilled, {}, Look::red(), Look::body(), content);
    inputError_->setObjectName(QStringLiteral("inputError"));
    layout->addWidget(inputError_);
    survey_ = new SurveySummary(content);
    layout->addWidget(survey_);

    // The stretch pushes the stopped notice and the saved runs to the bottom of the column when
    // the content is shorter than the window.
    layout->addStretch(1);

    stoppedNotice_ = new SymbolLabel(Symbol::pause, {}, Look::orange(), Look::callout(), content);
    stoppedNotice_->setObjectName(QStringLiteral("stoppedNotice"));
    layout->addWidget(stoppedNotice_);
    layout->addWidget(new SavedRunsSection(model_, dialogs_, content));

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(24, 0, 24, 24);
    bottom->addStretch(1);
    // Parented to the screen, not to the scroll content, so the button stays in view whatever the
    // scroll position.
    next_ = new QPushButton(QStringLiteral("Далее"), this);
    next_->setObjectName(QStringLiteral("next"));
    DefaultAction::mark(*next_);
    connect(next_, &QPushButton::clicked, this, [this] { model_.setScreen(AppModel::Screen::settings); });
    bottom->addWidget(next_);
    screen->addLayout(bottom);

    // Resources decide both which block is shown and whether the button may be enabled, hence both
    // refreshes.
    connect(&model_, &AppModel::resourcesChanged, this, [this] {
        refreshResources();
        refreshNext();
    });
    // The installer's progress changes whether its install is complete, which decides between the
    // data panel and the warning.
    connect(&model_.data(), &DataInstallerModel::taskChanged, this, &StartScreen::refreshResources);
    connect(&model_, &AppModel::runErrorChanged, this, &StartScreen::refreshNotices);
    connect(&model_, &AppModel::stoppedNoticeChanged, this, &StartScreen::refreshNotices);
    // Each of these four signals runs the same handler. Notices are refreshed too because the
    // stopped notice's added sentence depends on canContinue.
    for (const auto signal : {&AppModel::inputChanged, &AppModel::scanningChanged, &AppModel::inputErrorChanged,
                              &AppModel::surveyChanged}) {
        connect(&model_, signal, this, [this] {
            refreshInput();
            refreshNotices();
            refreshNext();
        });
    }
    refreshResources();
    refreshInput();
    refreshNotices();
    refreshNext();
}

QWidget* StartScreen::makeDropZone(QWidget* parent) {
    auto* zone = new DropZone(parent);
    zone->setObjectName(QStringLiteral("dropZone"));
    auto* column = new QVBoxLayout(zone);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(10);
    column->addWidget(symbolImage(Symbol::waveformPlus, Look::secondary(), 32, zone), 0, Qt::AlignHCenter);
    dropHeadline_ = Look::wrappingLabel({}, Look::headline(), Look::primary(), zone);
    dropHeadline_->setObjectName(QStringLiteral("dropHeadline"));
    dropHeadline_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(dropHeadline_);
    auto* hint = Look::wrappingLabel(QString::fromUtf8(dropHint), Look::callout(), Look::secondary(), zone);
    hint->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(hint);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* folder = new QPushButton(QStringLiteral("Выбрать папку…"), zone);
    folder->setObjectName(QStringLiteral("chooseFolder"));
    connect(folder, &QPushButton::clicked, this, [this] { pick(true); });
    buttons->addWidget(folder);
    auto* file = new QPushButton(QStringLiteral("Выбрать архив или манифест…"), zone);
    file->setObjectName(QStringLiteral("chooseFile"));
    connect(file, &QPushButton::clicked, this, [this] { pick(false); });
    buttons->addWidget(file);
    buttons->addStretch(1);
    column->addLayout(buttons);
    // A drop takes the same path as a dialog pick.
    connect(zone, &DropZone::dropped, this, &StartScreen::choose);
    return zone;
}

// File mode limits the dialog to ZIP archives and JSONL manifests. A dialog that returns nothing
// changes nothing, and when several paths are chosen only the first is used.
void StartScreen::pick(bool directory) {
    Dialogs::OpenRequest request;
    request.pick = directory ? Dialogs::OpenRequest::Pick::folder : Dialogs::OpenRequest::Pick::file;
    if (!directory) {
        request.nameFilters = {QStringLiteral("Архив ZIP или манифест (*.zip *.jsonl)")};
    }
    const auto chosen = dialogs_.open(this, request);
    if (!chosen.empty()) {
        choose(chosen.front());
    }
}

// Both drops and picks pass false as the model call's second argument.
void StartScreen::choose(const std::filesystem::path& item) { model_.choose(item, false); }

void StartScreen::refreshResources() {
    // Non-null only when the model's resources hold an exception rather than located resources.
    const auto* failure = std::get_if<std::exception_ptr>(&model_.resources());
    const auto& installer = model_.data();
    // Example: a failure while the installer has a manifest but is not complete wants the data
    // panel. A failure with no manifest, or with a complete install, wants the warning. No failure
    // wants neither.
    const bool wantsPanel = failure != nullptr && installer.manifest().has_value() && !installer.isComplete();
    const bool wantsWarning = failure != nullptr && !wantsPanel;
    const bool hasPanel = qobject_cast<DataPanel*>(resourcesBlock_) != nullptr;
    const bool hasWarning = qobject_cast<ResourcesWarning*>(resourcesBlock_) != nullptr;
    // The block is rebuilt only when the wanted kind differs from the present one, so an existing
    // panel survives repeated refreshes.
    if (wantsPanel != hasPanel || wantsWarning != hasWarning) {
        if (resourcesBlock_ != nullptr) {
            // Hidden at once because deleteLater only removes the widget after control returns to
            // the event loop.
            resourcesBlock_->hide();
            resourcesBlock_->deleteLater();
            resourcesBlock_ = nullptr;
        }
        if (wantsPanel) {
            resourcesBlock_ = new DataPanel(model_.data(), dialogs_, resourcesLayout_->parentWidget());
        } else if (wantsWarning) {
            auto* warning = new ResourcesWarning(resourcesLayout_->parentWidget());
            connect(warning, &ResourcesWarning::settingsRequested, this, &StartScreen::settingsRequested);
            resourcesBlock_ = warning;
        }
        if (resourcesBlock_ != nullptr) {
            resourcesLayout_->addWidget(resourcesBlock_);
        }
    }
    // Runs on every call, since the failure can change while the kind stays the same. A warning
    // exists only when wantsWarning held, so failure points at an exception here.
    if (auto* warning = qobject_cast<ResourcesWarning*>(resourcesBlock_)) {
        warning->setMessage(text(Texts::describe(*failure)));
    }
}

void StartScreen::refreshInput() {
    // The headline shows the last path component of the chosen input, or the drop prompt when
    // nothing is chosen.
    const auto& input = model_.input();
    dropHeadline_->setText(input ? lastComponent(*input)
                                 : QStringLiteral("Перетащите сюда папку с записями или архив из Orvelin"));
    const bool scanning = model_.scanning();
    scanning_->setVisible(scanning);
    // While scanning, an earlier input error is hidden. The survey shows only when scanning is
    // over, there is no error and a survey exists.
    showText(*inputError_, scanning ? std::nullopt : model_.inputError());
    const auto& survey = model_.survey();
    const bool showsSurvey = !scanning && !model_.inputError() && survey;
    // setSurvey runs only when the summary will be shown, so a hidden summary keeps its old rows.
    if (showsSurvey) {
        survey_->setSurvey(*survey);
    }
    survey_->setVisible(showsSurvey);
}

void StartScreen::refreshNotices() {
    showText(*runError_, model_.runError());
    // A copy: the extra sentence is appended for display only and never written back to the model.
    auto notice = model_.stoppedNotice();
    if (notice && model_.canContinue()) {
        *notice += " «Далее» начнёт новый запуск с начала.";
    }
    showText(*stoppedNotice_, notice);
}

// Enabled only when the model can continue and the run resources were located.
void StartScreen::refreshNext() { next_->setEnabled(model_.canContinue() && model_.locatedResources() != nullptr); }

}  // namespace OrvelinFineTune
