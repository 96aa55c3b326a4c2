// A real AppModel over temporary folders for the screens' tests, with a survey that answers from a
// table, a pipeline that runs until it is stopped (so a run stays in hand) and packing that waits
// until the test lets it go. Launch settings are passed as arguments, as the program gets them.
//
//   ScreenModel fixture(ScreenLaunch::withRuns({{"2026-12-01 10-00-00", true}}));
//   fixture.surveyed(folder, survey);   // the start screen shows a surveyed input
//   fixture.model.start();              // a run in hand until stopped
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>

#include "../Support/TempFolder.hpp"
#include "EventLoop.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"
#include "Platform/CancellationError.hpp"
#include "ScreenFixtures.hpp"
#include "XdgFolders.hpp"

// A run the fixture writes into the runs folder before the model starts.
struct ScreenRun {
    std::string name;  // the run folder's name
    bool finished = false;
    bool accepted = false;  // finished with a tuned model to pack
    std::string input{};    // the name of the run's input folder; empty: the fixture's `input()`
};

// How the fixture's model is launched.
struct ScreenLaunch {
    QStringList arguments;  // launch settings
    // Adds "-resourcesFolder" with the fixture's resources folder.
    bool locatedResources = true;
    // The folder beside the program (with the data manifest).
    std::optional<std::filesystem::path> applicationResources;
    // Runs in the runs folder before the model starts; their input is the fixture's `input()`.
    std::vector<ScreenRun> runs;

    static ScreenLaunch withRuns(std::vector<ScreenRun> runs, bool locatedResources = true) {
        ScreenLaunch launch;
        launch.runs = std::move(runs);
        launch.locatedResources = locatedResources;
        return launch;
    }
    static ScreenLaunch withoutResources() {
        ScreenLaunch launch;
        launch.locatedResources = false;
        return launch;
    }
    // No resources; the data manifest in `program` and the data store in `store`.
    static ScreenLaunch withData(const std::filesystem::path& program, const std::filesystem::path& store) {
        ScreenLaunch launch = withoutResources();
        launch.arguments = {QStringLiteral("-dataFolder"), QString::fromStdString(store.string())};
        launch.applicationResources = program;
        return launch;
    }
};

class ScreenModel {
public:
    struct Quiet : OrvelinFineTune::Notifier, OrvelinFineTune::SleepInhibitor {
        void notify(const std::string&, const std::string&) override {}
        std::unique_ptr<Lock> keepAwake(const std::string&) override { return nullptr; }
    };

    // Work that waits until released or stopped.
    struct Gate {
        std::mutex mutex;
        std::condition_variable_any opened;
        bool open = false;

        void wait(std::stop_token stop) {
            std::unique_lock lock(mutex);
            if (!opened.wait(lock, stop, [this] { return open; })) {
                throw Platform::CancellationError();
            }
        }
        void release() {
            {
                const std::lock_guard lock(mutex);
                open = true;
            }
            opened.notify_all();
        }
    };

    using SavedRun = ScreenRun;
    using Launch = ScreenLaunch;

    ScreenModel() : ScreenModel(Launch()) {}
    explicit ScreenModel(Launch launch) : folder_("screens") {
        ScreenFixtures::writeResources(folder_ / "resources");
        for (const auto& run : launch.runs) {
            ScreenFixtures::writeRun(runs(), run.name, run.input.empty() ? input() : folder_ / run.input, run.finished,
                                     run.accepted);
        }
        QStringList arguments = launch.arguments;
        if (launch.locatedResources) {
            arguments << QStringLiteral("-resourcesFolder") << QString::fromStdString((folder_ / "resources").string());
        }
        settings_ = std::make_unique<OrvelinFineTune::Settings>(OrvelinFineTune::Paths::settingsFile(),
                                                                QStringList{QStringLiteral("tests")} + arguments);
        guard_ = std::make_unique<OrvelinFineTune::InstanceGuard>(OrvelinFineTune::Paths::instanceLock());
        OrvelinFineTune::AppModel::Services services{.settings = *settings_,
                                                     .workers = workers_,
                                                     .instances = *guard_,
                                                     .notifier = quiet_,
                                                     .inhibitor = quiet_,
                                                     .applicationResources = launch.applicationResources};
        services.survey = [this](const std::filesystem::path& path) {
            const std::lock_guard lock(mutex_);
            if (const auto found = surveys_.find(path); found != surveys_.end()) {
                return found->second;
            }
            throw FineTuneData::DatasetError::noInput(path);
        };
        services.pipeline.run = [this](const ClientFineTune::PipelineConfiguration&,
                                       const ClientFineTune::PipelineEvents&,
                                       std::stop_token stop) -> ClientFineTune::PipelineReport {
            runGate.wait(stop);
            throw Platform::CancellationError();
        };
        services.pipeline.pack = [this](const ClientFineTune::PipelineConfiguration&,
                                        const ClientFineTune::PipelineReport& report) {
            packGate.wait({});
            return report;
        };
        model_ = std::make_unique<OrvelinFineTune::AppModel>(std::move(services));
    }

    ~ScreenModel() {
        runGate.release();
        packGate.release();
    }

    OrvelinFineTune::AppModel& model() { return *model_; }
    const TempFolder& folder() const { return folder_; }
    std::filesystem::path runs() const { return OrvelinFineTune::Paths::runs(); }
    std::filesystem::path input() const { return folder_ / "Записи"; }

    // What the survey of `path` finds from now on.
    void answer(const std::filesystem::path& path, FineTuneData::InputSurvey survey) {
        const std::lock_guard lock(mutex_);
        surveys_[path] = std::move(survey);
    }

    // Chooses `path` and waits for its survey to be shown.
    void surveyed(const std::filesystem::path& path, FineTuneData::InputSurvey survey) {
        std::filesystem::create_directories(path);
        answer(path, std::move(survey));
        model_->choose(path);
        ASSERT_TRUE(runEventsUntil([this] { return !model_->scanning(); }));
    }

    Gate runGate;
    Gate packGate;

private:
    XdgFolders xdg_;
    TempFolder folder_;
    Quiet quiet_;
    std::unique_ptr<OrvelinFineTune::Settings> settings_;
    OrvelinFineTune::WorkerThreads workers_;
    std::unique_ptr<OrvelinFineTune::InstanceGuard> guard_;
    std::mutex mutex_;
    std::map<std::filesystem::path, FineTuneData::InputSurvey> surveys_;
    std::unique_ptr<OrvelinFineTune::AppModel> model_;
};

// A survey of `count` recordings of `seconds` each with subtitles.
inline FineTuneData::InputSurvey subtitledSurvey(int count, double seconds) {
    FineTuneData::InputSurvey survey;
    for (int index = 0; index < count; ++index) {
        const std::string name = "запись " + std::to_string(index + 1) + ".m4a";
        survey.recordings.push_back({.audio = "/input/" + name,
                                     .name = name,
                                     .transcript = FineTuneData::SourceRecording::Transcript::subtitles,
                                     .duration = seconds,
                                     .fingerprint = "fp-" + std::to_string(index)});
    }
    return survey;
}

// Lets queued calls and deferred deletions run, as the event loop would between two user actions.
inline void settle() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
