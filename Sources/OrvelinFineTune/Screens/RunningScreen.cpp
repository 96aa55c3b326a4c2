/*
 * Builds and refreshes the screen that follows a run: a boxed list with one row per pipeline
 * stage, a run error line, a collapsible log and a bottom bar whose buttons depend on whether the
 * run failed. Each show* method reads one part of the model and is connected to the model signals
 * that change it. showStages also calls showStatus, and a change of the run error redraws the
 * title, stages, error and bar together. Stage rows are built once by makeStages into the fixed
 * rows_ array, in the order of ClientFineTune::allStages, and every show* method relies on that
 * index match. Log redraws are gathered through a zero-delay single shot, and a repeating timer
 * re-reads the status between model events.
 */
#include "OrvelinFineTune/Screens/RunningScreen.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/PathNames.hpp"
#include "OrvelinFineTune/Screens/RoundedBox.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "OrvelinFineTune/Screens/Symbols.hpp"

namespace OrvelinFineTune {

using ClientFineTune::PipelineStage;

namespace {

// Resolution of each progress bar: a stage progress of 0.25 becomes the value 250.
constexpr int progressSteps = 1000;
constexpr int symbolSize = 16;
constexpr auto statusRefresh = std::chrono::seconds(10);

// Gives object names of the form "stage." plus the stage's raw value; each part of a row adds its
// own suffix to this prefix.
QString stageName(PipelineStage stage) {
    return QStringLiteral("stage.") + QString::fromUtf8(ClientFineTune::rawValue(stage).data());
}

// Everything a row's look depends on; `name` becomes the row's "state" property.
struct RowLook {
    Symbol symbol;
    QColor symbolColor;
    QFont font;
    QColor textColor;
    const char* name;
};

// pending is listed with a break, so it, and any value outside the enum, falls through to the
// pending look after the switch.
RowLook lookOf(RunningScreen::StageState state) {
    switch (state) {
        case RunningScreen::StageState::done:
            return {Symbol::checkFilled, Look::green(), Look::body(), Look::primary(), "done"};
        case RunningScreen::StageState::current:
            return {Symbol::circleDotted, Look::accent(), Look::headline(), Look::primary(), "current"};
        case RunningScreen::StageState::failed:
            return {Symbol::crossFilled, Look::red(), Look::headline(), Look::primary(), "failed"};
        case RunningScreen::StageState::pending:
            break;
    }
    return {Symbol::circle, Look::secondary(), Look::body(), Look::secondary(), "pending"};
}

}  // namespace

// The order of the checks matters. A finished stage is done even if it is also the model's stage,
// and a run error marks only the model's current stage as failed. Example: with stages A, B and C,
// A finished, the model at B and an error set, the rows show A done, B failed and C pending.
RunningScreen::StageState RunningScreen::stageState(const AppModel& model, PipelineStage stage) {
    if (model.finishedStages().contains(stage)) {
        return StageState::done;
    }
    if (model.stage() != stage) {
        return StageState::pending;
    }
    return model.runError() ? StageState::failed : StageState::current;
}

RunningScreen::RunningScreen(AppModel& model, Dialogs&, QWidget* parent)
    : QWidget(parent), model_(model), clock_(new QTimer(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setFont(Look::title());
    layout->addWidget(title_);

    // A long input name wraps rather than pushing the goal past the window's edge.
    subtitle_ = Look::wrappingLabel({}, Look::body(), Look::secondary(), this);
    subtitle_->setObjectName(QStringLiteral("subtitle"));
    layout->addWidget(subtitle_);

    // makeStages fills rows_, which showStages and showStatus read at the end of the constructor.
    layout->addWidget(makeStages());

    error_ = new SymbolLabel(Symbol::warningFilled, {}, Look::red(), Look::body(), this);
    error_->setObjectName(QStringLiteral("runError"));
    error_->setSelectable(true);
    layout->addWidget(error_);

    layout->addWidget(makeLog());
    layout->addStretch(1);

    auto* bar = new QHBoxLayout;
    hint_ = new QLabel(QStringLiteral("Если закрыть приложение, запуск можно будет продолжить с того же этапа."), this);
    hint_->setObjectName(QStringLiteral("hint"));
    hint_->setFont(Look::callout());
    Look::setTextColor(*hint_, Look::secondary());
    bar->addWidget(hint_);
    back_ = new QPushButton(QStringLiteral("Назад"), this);
    back_->setObjectName(QStringLiteral("back"));
    bar->addWidget(back_);
    bar->addStretch(1);
    stop_ = new QPushButton(QStringLiteral("Остановить"), this);
    stop_->setObjectName(QStringLiteral("stop"));
    // Stopping loses the stage under way, so the button is drawn as a destructive one.
    Look::setTextColor(*stop_, Look::red());
    // ButtonText is the palette role push buttons draw their label with.
    QPalette stopPalette = stop_->palette();
    stopPalette.setColor(QPalette::ButtonText, Look::red());
    stop_->setPalette(stopPalette);
    bar->addWidget(stop_);
    retry_ = new QPushButton(QStringLiteral("Повторить"), this);
    retry_->setObjectName(QStringLiteral("retry"));
    retry_->setDefault(true);
    DefaultAction::mark(*retry_);
    bar->addWidget(retry_);
    // Retry and edit are both default buttons, but showBar never shows them together:
    // failedOnCheckFolder picks exactly one of them after a failure.
    edit_ = new QPushButton(QStringLiteral("Изменить запуск"), this);
    edit_->setObjectName(QStringLiteral("edit"));
    edit_->setDefault(true);
    DefaultAction::mark(*edit_);
    bar->addWidget(edit_);
    layout->addLayout(bar);

    connect(stop_, &QPushButton::clicked, this, [this] { model_.stop(); });
    connect(back_, &QPushButton::clicked, this, [this] { model_.newRun(); });
    connect(retry_, &QPushButton::clicked, this, [this] { model_.retry(); });
    connect(edit_, &QPushButton::clicked, this, [this] { model_.editFailedRun(); });

    // A run error changes the title text, the failed row, the error line and the bar, so all four
    // are redrawn together.
    connect(&model_, &AppModel::runErrorChanged, this, [this] {
        showTitle();
        showStages();
        showError();
        showBar();
    });
    connect(&model_, &AppModel::inputChanged, this, &RunningScreen::showTitle);
    connect(&model_, &AppModel::preferencesChanged, this, &RunningScreen::showTitle);
    connect(&model_, &AppModel::stageChanged, this, &RunningScreen::showStages);
    connect(&model_, &AppModel::finishedStagesChanged, this, &RunningScreen::showStages);
    connect(&model_, &AppModel::stageProgressChanged, this, &RunningScreen::showStatus);
    connect(&model_, &AppModel::statusChanged, this, &RunningScreen::showStatus);
    connect(&model_, &AppModel::stageStartChanged, this, &RunningScreen::showStatus);
    connect(&model_, &AppModel::stoppingChanged, this, &RunningScreen::showBar);
    connect(&model_, &AppModel::failedOnCheckFolderChanged, this, &RunningScreen::showBar);
    connect(&model_, &AppModel::logChanged, this, [this] {
        // Lines often come in bursts; the text is rebuilt once per turn of the event loop.
        if (!logPending_) {
            logPending_ = true;
            QTimer::singleShot(0, this, &RunningScreen::showLog);
        }
    });
    // The time left moves with the clock between progress events.
    clock_->setInterval(statusRefresh);
    connect(clock_, &QTimer::timeout, this, &RunningScreen::showStatus);
    clock_->start();

    showTitle();
    showStages();
    showError();
    // The count is taken first, so the opening showLog sees no change in length. It restores the
    // scroll position read before the text was set (the top) instead of jumping to the end.
    loggedLines_ = model_.log().size();
    showLog();
    showBar();
}

QWidget* RunningScreen::makeStages() {
    // The box is filled with the secondary colour at 12% opacity and has a corner radius of 10.
    // rows_ has exactly allStages.size() entries, so index i here is stage i everywhere else.
    auto* box = new RoundedBox(withOpacity(Look::secondary(), 0.12), 10, this);
    box->setObjectName(QStringLiteral("stages"));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    for (std::size_t index = 0; index < ClientFineTune::allStages.size(); ++index) {
        const PipelineStage stage = ClientFineTune::allStages[index];
        auto* row = new QWidget(box);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);

        StageRow& parts = rows_[index];
        parts.row = row;
        row->setObjectName(stageName(stage));
        auto* heading = new QHBoxLayout;
        heading->setSpacing(8);
        parts.symbol = new QLabel(row);
        parts.symbol->setObjectName(stageName(stage) + QStringLiteral(".symbol"));
        parts.symbol->setFixedSize(symbolSize, symbolSize);
        heading->addWidget(parts.symbol);
        parts.title = new QLabel(text(Texts::title(stage)), row);
        parts.title->setObjectName(stageName(stage) + QStringLiteral(".title"));
        heading->addWidget(parts.title, 1);
        rowLayout->addLayout(heading);

        parts.progress = new QProgressBar(row);
        parts.progress->setObjectName(stageName(stage) + QStringLiteral(".progress"));
        parts.progress->setRange(0, progressSteps);
        parts.progress->setTextVisible(false);
        parts.progress->setFixedHeight(8);
        parts.status = new QLabel(row);
        parts.status->setObjectName(stageName(stage) + QStringLiteral(".status"));
        parts.status->setFont(Look::callout());
        parts.status->setTextFormat(Qt::PlainText);
        Look::setTextColor(*parts.status, Look::secondary());
        // The 24-pixel indent equals the 16-pixel symbol plus the heading's 8-pixel spacing, so
        // the bar and the status line start under the stage title.
        for (QWidget* line : {static_cast<QWidget*>(parts.progress), static_cast<QWidget*>(parts.status)}) {
            auto* indented = new QHBoxLayout;
            indented->setContentsMargins(24, 0, 0, 0);
            indented->addWidget(line);
            rowLayout->addLayout(indented);
        }
        layout->addWidget(row);
    }
    return box;
}

QWidget* RunningScreen::makeLog() {
    logGroup_ = new DisclosureGroup(QStringLiteral("Подробный журнал"), this);
    logGroup_->setObjectName(QStringLiteral("log"));
    logGroup_->header()->setObjectName(QStringLiteral("log.header"));
    logText_ = new QPlainTextEdit(logGroup_);
    logText_->setObjectName(QStringLiteral("logText"));
    logText_->setReadOnly(true);
    logText_->setFont(Look::caption());
    // 180 pixels when the window has room; a failure's extra line may take some of it so that the
    // buttons stay inside a window of the minimum height.
    logText_->setMinimumHeight(90);
    logText_->setMaximumHeight(180);
    logText_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    logText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // With the scroll bar always shown, the text width stays the same whether or not the log
    // overflows, so wrapped lines do not reflow as lines arrive.
    logText_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    logText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    logGroup_->contentLayout()->addWidget(logText_);
    return logGroup_;
}

// The subtitle is hidden without an input. Otherwise it reads "Записи: ", the input's last path
// component, " · цель: " and the goal's title.
void RunningScreen::showTitle() {
    title_->setText(model_.runError() ? QStringLiteral("Дообучение остановилось") : QStringLiteral("Идёт дообучение"));
    const auto& input = model_.input();
    subtitle_->setVisible(input.has_value());
    if (input) {
        subtitle_->setText(QStringLiteral("Записи: ") + lastComponent(*input) + QStringLiteral(" · цель: ") +
                           text(Texts::title(model_.preferences().goal)));
    }
}

// Only a current row shows its progress bar and status; failed, done and pending rows hide them.
// showStatus runs at the end so the newly current row gets up-to-date values.
void RunningScreen::showStages() {
    for (std::size_t index = 0; index < rows_.size(); ++index) {
        const StageState state = stageState(model_, ClientFineTune::allStages[index]);
        const RowLook look = lookOf(state);
        StageRow& row = rows_[index];
        row.row->setProperty("state", QString::fromLatin1(look.name));
        row.symbol->setPixmap(symbolPixmap(look.symbol, look.symbolColor, symbolSize, devicePixelRatioF()));
        row.symbol->setProperty("symbol", static_cast<int>(look.symbol));
        row.title->setFont(look.font);
        Look::setTextColor(*row.title, look.textColor);
        const bool current = state == StageState::current;
        row.progress->setVisible(current);
        row.status->setVisible(current);
    }
    showStatus();
}

void RunningScreen::showStatus() {
    const double progress = std::clamp(model_.stageProgress(), 0.0, 1.0);
    QStringList parts;
    if (!model_.status().empty()) {
        parts << text(model_.status());
    }
    if (const auto seconds = model_.stageRemaining()) {
        parts << text(Texts::remaining(*seconds));
    }
    const QString line = parts.join(QStringLiteral(" · "));
    for (StageRow& row : rows_) {
        row.progress->setValue(static_cast<int>(progress * progressSteps));
        row.status->setText(line);
    }
}

void RunningScreen::showError() {
    const auto& error = model_.runError();
    error_->setVisible(error.has_value());
    error_->setText(error ? text(*error) : QString());
}

void RunningScreen::showLog() {
    logPending_ = false;
    const auto& log = model_.log();
    const std::size_t first = log.size() > shownLogLines ? log.size() - shownLogLines : 0;
    QString joined;
    for (std::size_t index = first; index < log.size(); ++index) {
        if (index > first) {
            joined += QLatin1Char('\n');
        }
        joined += text(log[index]);
    }
    QScrollBar* scroll = logText_->verticalScrollBar();
    const int position = scroll->value();
    logText_->setPlainText(joined);
    // Only a change of the line count follows the end of the log: once the model's log is full, a
    // new line replaces the oldest and the reader's place stays put.
    if (log.size() != loggedLines_) {
        loggedLines_ = log.size();
        scroll->setValue(scroll->maximum());
    } else {
        scroll->setValue(position);
    }
}

// While running, the bar shows the hint and stop, and stop is disabled once a stop is under way.
// After a failure, it shows back plus either retry or edit, depending on failedOnCheckFolder.
void RunningScreen::showBar() {
    const bool failed = model_.runError().has_value();
    hint_->setVisible(!failed);
    stop_->setVisible(!failed);
    stop_->setEnabled(!model_.stopping());
    back_->setVisible(failed);
    retry_->setVisible(failed && !model_.failedOnCheckFolder());
    edit_->setVisible(failed && model_.failedOnCheckFolder());
}

}  // namespace OrvelinFineTune
