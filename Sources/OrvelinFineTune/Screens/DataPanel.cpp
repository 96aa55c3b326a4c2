/*
 * Shows the data installer as one of three looks under a shared title: a downloading box with a
 * progress bar and stop button, an installing box with a spinner, and an idle box with the
 * explanation, any failure, and the download and open-files buttons. All three boxes are built
 * once, and refresh picks the visible one and refills its texts from the installer. Refresh runs
 * on any of five installer signals and, while a download runs, on a one-second timer, so the time
 * left keeps moving. The buttons only call installer operations (stop, download, install); the
 * panel's look follows from the signals the installer then sends. Picking files by hand goes
 * through Dialogs, which blocks until the user answers.
 */
#include "OrvelinFineTune/Screens/DataPanel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "FineTuneData/DataStore.hpp"
#include "OrvelinFineTune/Model/DataInstallerModel.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/Spinner.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

namespace {

using State = DataInstallerModel::State;

// Sizes come from the data store's own formatting, so the panel writes them the same way it does.
QString gigabytes(std::int64_t bytes) { return QString::fromStdString(FineTuneData::DataStore::gigabytes(bytes)); }

// A margin-free holder lets a whole group of the panel be shown or hidden with one setVisible call
// in refresh.
QWidget* plainBox(QLayout* layout, QWidget* parent) {
    auto* box = new QWidget(parent);
    layout->setContentsMargins(0, 0, 0, 0);
    box->setLayout(layout);
    return box;
}

// The download button's title: what it downloads, or that it carries on with what has arrived.
QString downloadTitle(const DataInstallerModel& installer) {
    // Zero downloaded bytes offers the full download with its size; once any byte has arrived, the
    // button offers to resume instead.
    return installer.downloaded() < 1 ? QStringLiteral("Загрузить ") + gigabytes(installer.total())
                                      : QStringLiteral("Продолжить загрузку");
}

// The installer's messages tell the user to press «Продолжить загрузку»; until something has
// arrived the button reads otherwise, so the message names the button the panel shows.
QString failureText(const std::string& message, const QString& buttonTitle) {
    // With nothing downloaded, the button reads «Загрузить …», so that title replaces «Продолжить
    // загрузку» in the message; a message without that phrase passes through unchanged.
    return QString::fromStdString(message).replace(QStringLiteral("«Продолжить загрузку»"),
                                                   QStringLiteral("«") + buttonTitle + QStringLiteral("»"));
}

}  // namespace

// Every widget is created here and stays in the column; the refresh call at the end decides what
// is visible, so no state change rebuilds the layout.
DataPanel::DataPanel(DataInstallerModel& installer, Dialogs& dialogs, QWidget* parent)
    : RoundedBox(withOpacity(Look::blue(), 0.06), 8, parent), data_(installer), dialogs_(dialogs) {
    setObjectName(QStringLiteral("dataPanel"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 10, 10, 10);
    // Top alignment keeps the icon beside the title when the column grows taller than the icon.
    row->addWidget(symbolImage(Symbol::download, Look::blue(), 18, this), 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    row->addLayout(column, 1);

    // Empty until refresh sets it from whether the installer holds an update.
    title_ = Look::wrappingLabel({}, Look::headline(), Look::primary(), this);
    title_->setObjectName(QStringLiteral("dataTitle"));
    column->addWidget(title_);

    auto* downloadingLayout = new QVBoxLayout;
    downloadingLayout->setSpacing(6);
    downloading_ = plainBox(downloadingLayout, this);
    progress_ = new QProgressBar(downloading_);
    progress_->setObjectName(QStringLiteral("dataProgress"));
    progress_->setTextVisible(false);
    progress_->setFixedHeight(8);
    downloadingLayout->addWidget(progress_);
    auto* progressRow = new QHBoxLayout;
    progressText_ = new QLabel(downloading_);
    progressText_->setObjectName(QStringLiteral("dataProgressText"));
    progressText_->setFont(Look::callout());
    Look::setTextColor(*progressText_, Look::secondary());
    progressRow->addWidget(progressText_);
    progressRow->addStretch(1);
    auto* stop = new QPushButton(QStringLiteral("Остановить"), downloading_);
    stop->setObjectName(QStringLiteral("dataStop"));
    // Stop only asks the installer; the panel leaves the downloading look when the installer's
    // state signal arrives.
    connect(stop, &QPushButton::clicked, this, [this] { data_.stop(); });
    progressRow->addWidget(stop);
    downloadingLayout->addLayout(progressRow);
    column->addWidget(downloading_);

    auto* installingLayout = new QHBoxLayout;
    installingLayout->setSpacing(8);
    installing_ = plainBox(installingLayout, this);
    spinner_ = new Spinner(14, installing_);
    installingLayout->addWidget(spinner_);
    installingText_ = Look::wrappingLabel({}, Look::callout(), Look::secondary(), installing_);
    installingText_->setObjectName(QStringLiteral("dataInstalling"));
    installingLayout->addWidget(installingText_, 1);
    column->addWidget(installing_);

    auto* idleLayout = new QVBoxLayout;
    idleLayout->setSpacing(6);
    idle_ = plainBox(idleLayout, this);
    description_ = Look::wrappingLabel({}, Look::callout(), Look::secondary(), idle_);
    description_->setObjectName(QStringLiteral("dataDescription"));
    idleLayout->addWidget(description_);
    failure_ = new SymbolLabel(Symbol::warningFilled, {}, Look::red(), Look::callout(), idle_);
    failure_->setObjectName(QStringLiteral("dataFailure"));
    idleLayout->addWidget(failure_);
    auto* buttons = new QHBoxLayout;
    download_ = new QPushButton(idle_);
    download_->setObjectName(QStringLiteral("dataDownload"));
    // Marked for Return, but it lives in the idle box, and DefaultAction::trigger skips buttons
    // not visible to the window, so Return does nothing while a download or install runs.
    DefaultAction::mark(*download_);
    connect(download_, &QPushButton::clicked, this, [this] { data_.download(); });
    buttons->addWidget(download_);
    auto* openFiles = new QPushButton(QStringLiteral("Открыть скачанные файлы…"), idle_);
    openFiles->setObjectName(QStringLiteral("dataOpenFiles"));
    connect(openFiles, &QPushButton::clicked, this, &DataPanel::openFiles);
    buttons->addWidget(openFiles);
    buttons->addStretch(1);
    idleLayout->addLayout(buttons);
    column->addWidget(idle_);

    // Each signal triggers the same full refresh, which rereads everything from the installer, so
    // it does not matter which signal arrives or in what order.
    for (const auto signal :
         {&DataInstallerModel::stateChanged, &DataInstallerModel::downloadedChanged, &DataInstallerModel::totalChanged,
          &DataInstallerModel::startedChanged, &DataInstallerModel::taskChanged}) {
        connect(&data_, signal, this, &DataPanel::refresh);
    }
    // Started and stopped only by refresh, according to whether the state is downloading.
    clock_.setInterval(1000);
    connect(&clock_, &QTimer::timeout, this, &DataPanel::refresh);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    // Gives the panel its first look before any installer signal arrives.
    refresh();
}

// The cases are tried in a fixed order, and the first match wins: resuming a partial download,
// some parts already present, an update, then a first download.
QString DataPanel::description(const DataInstallerModel& installer) {
    const QString total = gigabytes(installer.total());
    // Any byte already downloaded wins over the other cases, even for an update, so the text
    // always says the download resumes.
    if (installer.downloaded() >= 1) {
        return QStringLiteral("Загружено %1 из %2. Загрузка продолжится с того же места.")
            .arg(gigabytes(installer.downloaded()), total);
    }
    // Only the remaining total is named; the parts already on disk are not counted in it.
    if (installer.hasSomeParts()) {
        return QStringLiteral("Нужно загрузить %1. Остальное уже на этом компьютере.").arg(total);
    }
    if (installer.isUpdate()) {
        return QStringLiteral(
                   "Нужно загрузить %1: в этой версии все данные для обучения новые. Загрузку можно остановить и "
                   "продолжить позже.")
            .arg(total);
    }
    return QStringLiteral(
               "Исходная модель и записи для проверки, %1. Они загружаются один раз: новые версии приложения "
               "загружают только то, что изменилось. Загрузку можно остановить и продолжить позже.")
        .arg(total);
}

void DataPanel::refresh() {
    const State& state = data_.state();
    title_->setText(data_.isUpdate() ? QStringLiteral("Для этой версии обновились данные для обучения")
                                     : QStringLiteral("Нужны данные для обучения"));
    const bool downloading = state.which == State::Case::downloading;
    const bool installing = state.which == State::Case::installing;
    downloading_->setVisible(downloading);
    installing_->setVisible(installing);
    // The idle look covers the failed state and every state other than downloading and installing.
    idle_->setVisible(!downloading && !installing);
    if (downloading) {
        clock_.start();
    } else {
        clock_.stop();
    }

    if (downloading) {
        // The bar's scale is whole kilobytes: a QProgressBar counts in int, and the data runs to
        // gigabytes. A total of nothing still draws an empty bar rather than dividing by zero.
        const std::int64_t total = std::max<std::int64_t>(data_.total(), 1);
        const auto kilobytes = [](std::int64_t bytes) {
            return static_cast<int>(std::max<std::int64_t>(bytes, 0) / 1000);
        };
        // Example: a total of 2,500,000,000 bytes gives a range of 0 to 2,500,000; a total under
        // 1000 bytes rounds to 0 kilobytes, so the max with 1 keeps the range non-empty.
        progress_->setRange(0, std::max(kilobytes(total), 1));
        // Negative counts become 0 through the lambda, and a count past the total is clamped to
        // the bar's maximum.
        progress_->setValue(std::min(kilobytes(data_.downloaded()), progress_->maximum()));
        // The text uses the raw byte counts, so it can show more than the bar does when the counts
        // overrun the total.
        QString text = gigabytes(data_.downloaded()) + QStringLiteral(" из ") + gigabytes(data_.total());
        // Without an estimate from the installer, the text ends after the sizes.
        if (const auto remaining = data_.remaining()) {
            text += QStringLiteral(" · ") + QString::fromStdString(Texts::remaining(*remaining));
        }
        progressText_->setText(text);
    } else if (installing) {
        // state.text carries what the installer is checking now, placed in the «Проверяю и
        // распаковываю: …» line.
        installingText_->setText(QStringLiteral("Проверяю и распаковываю: ") + QString::fromStdString(state.text) +
                                 QStringLiteral("…"));
    } else {
        const QString title = downloadTitle(data_);
        description_->setText(description(data_));
        // The failure line is filled even when hidden, so its text is already right when the state
        // turns to failed.
        failure_->setVisible(state.which == State::Case::failed);
        failure_->setText(failureText(state.text, title));
        download_->setText(title);
    }
}

void DataPanel::openFiles() {
    const auto& manifest = data_.manifest();
    // The host is empty when there is no manifest or the manifest names no host; the message then
    // begins with "Файлы данных с /finetune".
    const QString host = manifest ? QString::fromStdString(manifest->host().value_or("")) : QString();
    Dialogs::OpenRequest request;
    request.pick = Dialogs::OpenRequest::Pick::files;
    request.message = QStringLiteral("Файлы данных с ") + host + QStringLiteral("/finetune (.orvelindata)");
    // Blocks in a local event loop until the user answers; a cancel returns no files, and nothing
    // is installed.
    std::vector<std::filesystem::path> files = dialogs_.open(this, request);
    if (!files.empty()) {
        data_.install(std::move(files));
    }
}

}  // namespace OrvelinFineTune
