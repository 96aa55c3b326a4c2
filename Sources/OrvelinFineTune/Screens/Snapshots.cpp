/*
 * Runs the screenshot series as a queue of steps in steps_, started by run() once the event loop
 * is running and advanced by next() one step at a time. plan() fills the queue, and its first step
 * holds everything back until the model has finished scanning. Each picture step changes the
 * model, waits for a redraw, calls shoot and then next. Steps may insert more steps right after
 * themselves while running, which is how the result picture is added only when a finished run
 * exists.
 */
#include "OrvelinFineTune/Screens/Snapshots.hpp"

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QSaveFile>
#include <QTimer>
#include <system_error>

#include "FineTuneData/RangeDownload.hpp"
#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "OrvelinFineTune/Screens/RootView.hpp"

namespace OrvelinFineTune {

namespace {

// A survey of the input given at launch finishes before the first picture; its result needs a
// moment to reach the screen.
constexpr int surveyPollMilliseconds = 200;
constexpr int afterSurveyMilliseconds = 1000;
// Time for the screens to redraw after a change of state.
constexpr int redrawMilliseconds = 700;

constexpr std::int64_t stagedDownloadedBytes = 1234000000;

const std::vector<std::string> stagedLog = {"1394 clips, features in 61 s, longest 212 tokens",
                                            "step 92/220 loss 0.1310 lr 8.10e-05 9.6 s/step, eta 20 min"};

}  // namespace

Snapshots::Snapshots(AppModel& model, MainWindow& window, std::filesystem::path folder)
    : QObject(&window), model_(model), window_(window), folder_(std::move(folder)) {}

void Snapshots::run(AppModel& model, MainWindow& window, const std::filesystem::path& folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    // The window is the QObject parent, so the series is deleted with the window.
    auto* series = new Snapshots(model, window, folder);  // owned by the window
    series->plan();
    // A zero-delay timer runs the first step only once the event loop has started.
    QTimer::singleShot(0, series, &Snapshots::next);
}

void Snapshots::plan() {
    steps_.push_back([this] { waitForSurvey(); });
    picture("1-start", [] {});
    const auto& data = model_.data();
    // The three download pictures are planned only when a manifest exists and the data is not
    // complete.
    if (data.manifest() && !data.isComplete()) {
        picture("1-start-downloading",
                [this] { model_.data().showForSnapshot(stagedDownloadedBytes, std::nullopt, std::nullopt); });
        picture("1-start-installing",
                [this] { model_.data().showForSnapshot(std::nullopt, std::string("исходная модель"), std::nullopt); });
        picture("1-start-failed", [this] {
            const FineTuneData::RangeDownload::NetworkError lost(
                FineTuneData::RangeDownload::NetworkError::Code::networkConnectionLost, "connection lost");
            model_.data().showForSnapshot(std::nullopt, std::nullopt, model_.data().describe(lost));
        });
    }
    picture("2-settings", [this] { model_.setScreen(AppModel::Screen::settings); });
    picture("3-settings-own-voice", [this] {
        auto preferences = model_.preferences();
        preferences.goal = FineTuneData::RunPreferences::Goal::ownVoice;
        model_.setPreferences(preferences);
    });
    picture("4-running", [this] {
        using ClientFineTune::PipelineStage;
        model_.setScreen(AppModel::Screen::running);
        model_.setStage(PipelineStage::training);
        model_.setFinishedStages({PipelineStage::data});
        model_.setStageProgress(0.42);
        model_.setStatus(Texts::status("step 92 of 220, loss 0.131"));
        model_.setLog(stagedLog);
    });
    steps_.push_back([this] {
        for (const auto& run : RunStore::saved()) {
            if (run.finished) {
                picture("5-result", [this, run] { model_.openReport(run); });
                break;
            }
        }
        // This step takes no picture itself, so it advances the queue directly, either to the
        // inserted result picture or, when none was found, to closing.
        next();
    });
    steps_.push_back([this] {
        // Turning off the close question lets close go through with nobody at the window.
        window_.setAsksBeforeClosing(false);
        window_.close();
    });
}

void Snapshots::next() {
    if (nextStep_ < steps_.size()) {
        // A step may add steps right after itself (the result picture is decided late).
        const Step step = steps_[nextStep_++];
        step();
    }
}

void Snapshots::picture(const std::string& name, Step step) {
    const auto shot = [this, name, step = std::move(step)] {
        step();
        QTimer::singleShot(redrawMilliseconds, this, [this, name] {
            shoot(window_, name, folder_);
            // The series moves on whether or not shoot succeeded, so a failed picture is only
            // skipped.
            next();
        });
    };
    // Planned pictures go to the end; one decided by a running step comes right after it.
    if (nextStep_ == 0) {
        // nextStep_ is zero only while plan runs, before any step has started.
        steps_.push_back(shot);
    } else {
        // Example: while the step at index 7 runs, nextStep_ is 8, so the new picture goes in at 8
        // and runs next.
        steps_.insert(steps_.begin() + static_cast<std::ptrdiff_t>(nextStep_), shot);
    }
}

void Snapshots::waitForSurvey() {
    if (model_.scanning()) {
        // Polls every 200 milliseconds while scanning, then waits one second more before going on
        // to the first picture.
        QTimer::singleShot(surveyPollMilliseconds, this, &Snapshots::waitForSurvey);
    } else {
        QTimer::singleShot(afterSurveyMilliseconds, this, &Snapshots::next);
    }
}

bool Snapshots::shoot(MainWindow& window, const std::string& name, const std::filesystem::path& folder) {
    QWidget& content = window.rootView();
    const QPixmap drawn = content.grab();
    if (drawn.isNull()) {
        return false;
    }
    QImage picture(drawn.size(), QImage::Format_ARGB32);
    picture.setDevicePixelRatio(drawn.devicePixelRatio());
    // Filling with the window background first and drawing over it turns any translucent pixels
    // opaque.
    picture.fill(Look::windowBackground());
    {
        QPainter painter(&picture);
        painter.drawPixmap(0, 0, drawn);
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // save leaves an older picture intact.
    QSaveFile file(QString::fromStdString((folder / (name + ".png")).string()));
    if (!file.open(QIODevice::WriteOnly) || !picture.save(&file, "PNG")) {
        return false;
    }
    return file.commit();
}

}  // namespace OrvelinFineTune
