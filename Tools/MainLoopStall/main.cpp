// main-loop-stall: runs one real fine-tuning run through the application's model with the main
// window shown, and prints the longest time the main thread's event loop did not turn, so a call
// that blocks the window shows up as a figure. Every 30 s it prints the figures so far with the
// stage under way, so a long run can be read before it ends.
//
//   main-loop-stall INPUT RESOURCES WORK
//
// INPUT is a client input folder, RESOURCES a folder with "resources.json", WORK an empty folder
// that becomes the data home (the run folder lands below it). The quick length is chosen. Run it
// with QT_QPA_PLATFORM=offscreen where there is no display.
#include <fmt/format.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

using namespace OrvelinFineTune;

struct Quiet : Notifier, SleepInhibitor, FileManager {
    void notify(const std::string&, const std::string&) override {}
    std::unique_ptr<Lock> keepAwake(const std::string&) override { return nullptr; }
    void reveal(const std::filesystem::path&) override {}
};

// Measures the gaps between turns of the event loop with a timer that asks to fire every tick.
class StallMeter {
public:
    static constexpr int tickMilliseconds = 5;

    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(tickMilliseconds);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const qint64 gap = clock_.restart() - tickMilliseconds;
            longest_ = std::max(longest_, gap);
            over100_ += gap > 100 ? 1 : 0;
        });
        clock_.start();
        timer_.start();
    }
    qint64 longest() const { return longest_; }
    int over100() const { return over100_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 longest_ = 0;
    int over100_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: main-loop-stall INPUT RESOURCES WORK\n"
                  "  INPUT a client input folder, RESOURCES a folder with resources.json, WORK an empty folder\n",
         .fewestPositionals = 3,
         .mostPositionals = 3});
    const std::filesystem::path input = std::filesystem::absolute(arguments.positionals()[0]);
    const std::filesystem::path work = std::filesystem::absolute(arguments.positionals()[2]);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    QApplication application(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    Look::applyLight(application);

    Settings settings(Paths::settingsFile(), {QStringLiteral("main-loop-stall"), QStringLiteral("-resourcesFolder"),
                                              QString::fromStdString(arguments.positionals()[1])});
    WorkerThreads workers;
    InstanceGuard instances(Paths::instanceLock());
    Quiet quiet;
    WidgetDialogs dialogs(quiet);
    AppModel model({.settings = settings,
                    .workers = workers,
                    .instances = instances,
                    .notifier = quiet,
                    .inhibitor = quiet,
                    .applicationResources = std::nullopt});
    MainWindow window(model, dialogs);
    window.show();

    StallMeter meter;
    const auto began = std::chrono::steady_clock::now();
    // The survey's end arrives as several field changes; the run starts once they allow it.
    bool started = false;
    const auto startWhenSurveyed = [&model, &started] {
        if (started || model.scanning()) {
            return;
        }
        if (!model.canContinue()) {
            // A finished survey that blocks the run (too little speech, no texts) would leave the
            // tool waiting for ever.
            if (model.survey() || model.inputError()) {
                fmt::print("the input cannot start a run: {}\n",
                           model.inputError() ? *model.inputError()
                                              : std::string("the survey blocks it; the start screen says why (for example under 20 minutes of speech with text)"));
                QApplication::exit(1);
            }
            return;
        }
        started = true;
        auto preferences = model.preferences();
        preferences.length = FineTuneData::RunPreferences::Length::quick;
        model.setPreferences(preferences);
        model.start();
    };
    QObject::connect(&model, &AppModel::scanningChanged, startWhenSurveyed);
    QObject::connect(&model, &AppModel::surveyChanged, startWhenSurveyed);
    QObject::connect(&model, &AppModel::runningChanged, [&] {
        if (model.running()) {
            return;
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        fmt::print("run ended after {:.1f} s on the {} screen{}\n", seconds,
                   model.screen() == AppModel::Screen::result ? "result" : "start/running",
                   model.runError() ? ": " + *model.runError() : std::string());
        fmt::print("longest main-loop stall {} ms; stalls over 100 ms: {}\n", meter.longest(), meter.over100());
        QApplication::quit();
    });
    QTimer progress;
    QObject::connect(&progress, &QTimer::timeout, [&] {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        const std::string stage = model.stage() ? std::string(ClientFineTune::rawValue(*model.stage())) : "none";
        fmt::print("after {:.0f} s (stage {}): longest main-loop stall {} ms; stalls over 100 ms: {}\n", seconds, stage,
                   meter.longest(), meter.over100());
        std::fflush(stdout);
    });
    progress.start(30000);
    model.choose(input);
    const int status = QApplication::exec();
    leave(settings, workers, std::chrono::seconds(3), status);
    return status;
}
