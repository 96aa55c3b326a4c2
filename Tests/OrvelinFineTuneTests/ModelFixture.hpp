// An AppModel over temporary folders with fake services, for the model's tests and the screens'
// tests. Needs the test process's QCoreApplication (QtApplication.cpp) and runs on its thread.
//
//   ModelFixture fixture;                       // XDG folders, a resources folder, fakes
//   fixture.surveyor.answer(folder, survey);    // what a survey of `folder` finds
//   AppModel& model = fixture.make();           // the model, after the launch settings
//   fixture.surveyed(folder, survey);           // the model shows a surveyed input
//   fixture.running();                          // a run in hand, held until released
//   fixture.finished(report) / fixture.failed(error) / fixture.stopped()
//
// The fakes: a surveyor whose answers and latency the test controls; a pipeline that sends a
// scripted list of events from one or two threads and then returns a report or throws (or waits
// for a stop or a release); a notifier and a sleep inhibitor that record; a fixed clock.
#pragma once

#include <gtest/gtest.h>

#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <variant>
#include <vector>

#include "ClientFineTune/PipelineConfiguration.hpp"
#include "ClientFineTune/PipelineReport.hpp"
#include "EventLoop.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "XdgFolders.hpp"

namespace ModelFakes {

namespace fs = std::filesystem;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineReport;
using FineTuneData::InputSurvey;
using FineTuneData::SourceRecording;

class RecordingNotifier : public OrvelinFineTune::Notifier {
public:
    struct Notice {
        std::string title;
        std::string body;
        bool operator==(const Notice&) const = default;
    };
    void notify(const std::string& title, const std::string& body) override { notices.push_back({title, body}); }
    std::vector<Notice> notices;
};

class RecordingInhibitor : public OrvelinFineTune::SleepInhibitor {
public:
    std::unique_ptr<Lock> keepAwake(const std::string& reason) override {
        reasons.push_back(reason);
        return std::make_unique<CountedLock>(held_);
    }
    // Locks given out and not yet released.
    int held() const { return *held_; }
    std::vector<std::string> reasons;

private:
    class CountedLock : public Lock {
    public:
        explicit CountedLock(std::shared_ptr<int> held) : held_(std::move(held)) { ++*held_; }
        ~CountedLock() override { --*held_; }

    private:
        std::shared_ptr<int> held_;
    };
    std::shared_ptr<int> held_ = std::make_shared<int>(0);
};

// Answers surveys from a table: by the exact path, else by the path's last component (so the
// unpacked folder of an archive, whose place is random, is found by its name). Anything else
// fails as a path without recordings. A held path makes its surveys wait until released.
class FakeSurveyor {
public:
    void answer(const fs::path& path, InputSurvey survey) {
        const std::lock_guard lock(mutex_);
        answers_[path] = std::move(survey);
    }
    void fail(const fs::path& path, std::exception_ptr error) {
        const std::lock_guard lock(mutex_);
        failures_[path] = std::move(error);
    }
    void hold(const fs::path& path) {
        const std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const fs::path& path) {
        {
            const std::lock_guard lock(mutex_);
            held_.erase(path);
        }
        changed_.notify_all();
    }
    void releaseAll() {
        {
            const std::lock_guard lock(mutex_);
            held_.clear();
            heldCalls_.clear();
        }
        changed_.notify_all();
    }
    int calls() const { return calls_; }

    // The `call`-th survey (counted from 1) waits until `releaseCall`.
    void holdCall(int call) {
        const std::lock_guard lock(mutex_);
        heldCalls_.insert(call);
    }
    void releaseCall(int call) {
        {
            const std::lock_guard lock(mutex_);
            heldCalls_.erase(call);
        }
        changed_.notify_all();
    }

    // The answer is taken when the survey begins, as a real survey reads the folder then.
    InputSurvey operator()(const fs::path& path) {
        std::unique_lock lock(mutex_);
        const int call = ++calls_;
        std::variant<InputSurvey, std::exception_ptr> result =
            std::make_exception_ptr(FineTuneData::DatasetError::noInput(path));
        for (const auto& key : {path.filename(), path}) {
            if (const auto failure = failures_.find(key); failure != failures_.end()) {
                result = failure->second;
            }
            if (const auto found = answers_.find(key); found != answers_.end()) {
                result = found->second;
            }
        }
        changed_.wait(lock, [&] {
            return !held_.contains(path) && !held_.contains(path.filename()) && !heldCalls_.contains(call);
        });
        if (const auto* error = std::get_if<std::exception_ptr>(&result)) {
            std::rethrow_exception(*error);
        }
        return std::get<InputSurvey>(result);
    }

    std::function<InputSurvey(const fs::path&)> function() {
        return [this](const fs::path& path) { return (*this)(path); };
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<fs::path, InputSurvey> answers_;
    std::map<fs::path, std::exception_ptr> failures_;
    std::set<fs::path> held_;
    std::set<int> heldCalls_;
    std::atomic<int> calls_{0};
};

// A pipeline run that sends `first` from the run's thread and, at the same time, `second` from
// another thread, joins it, and then ends as `end` says.
struct Script {
    std::vector<PipelineEvent> first;
    std::vector<PipelineEvent> second;
    // A report to return or an error to throw.
    std::variant<PipelineReport, std::exception_ptr> end = PipelineReport{};
    // After the events, wait until the run is stopped (then throw the cancellation error) or
    // released (then end as above).
    bool waitForStopOrRelease = false;
};

class FakePipeline {
public:
    void script(Script next) {
        const std::lock_guard lock(mutex_);
        script_ = std::move(next);
    }
    void release() {
        {
            const std::lock_guard lock(mutex_);
            released_ = true;
        }
        changed_.notify_all();
    }
    // The configurations of the runs so far.
    std::vector<ClientFineTune::PipelineConfiguration> runs() const {
        const std::lock_guard lock(mutex_);
        return runs_;
    }
    int packs() const { return packs_; }
    // Every event sent so far, in the order the model was handed them.
    std::vector<PipelineEvent> sent() const {
        const std::lock_guard lock(sentMutex_);
        return sent_;
    }

    // The real packing, counted, is kept unless a test replaces `pack`.
    OrvelinFineTune::AppModel::Pipeline pipeline() {
        OrvelinFineTune::AppModel::Pipeline result;
        result.run = [this](const ClientFineTune::PipelineConfiguration& configuration,
                            const ClientFineTune::PipelineEvents& events,
                            std::stop_token stop) { return run(configuration, events, std::move(stop)); };
        result.pack = [this, real = OrvelinFineTune::AppModel::Pipeline::real().pack](
                          const ClientFineTune::PipelineConfiguration& configuration, const PipelineReport& report) {
            ++packs_;
            if (pack) {
                return pack(configuration, report);
            }
            return real(configuration, report);
        };
        return result;
    }

    std::function<PipelineReport(const ClientFineTune::PipelineConfiguration&, const PipelineReport&)> pack;

private:
    PipelineReport run(const ClientFineTune::PipelineConfiguration& configuration,
                       const ClientFineTune::PipelineEvents& events, std::stop_token stop) {
        Script current;
        {
            const std::lock_guard lock(mutex_);
            runs_.push_back(configuration);
            current = script_;
            released_ = false;
        }
        // Like the real pipeline, a run begins by writing its configuration into its folder.
        configuration.write(fs::path(configuration.work) / "configuration.json");
        auto send = [&](const PipelineEvent& event) {
            const std::lock_guard lock(sentMutex_);
            sent_.push_back(event);
            events(event);
        };
        std::thread other([&] {
            for (const auto& event : current.second) {
                send(event);
            }
        });
        for (const auto& event : current.first) {
            send(event);
        }
        other.join();
        if (current.waitForStopOrRelease) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, stop, [&] { return released_; });
            if (!released_) {
                throw Platform::CancellationError();
            }
        }
        if (const auto* error = std::get_if<std::exception_ptr>(&current.end)) {
            std::rethrow_exception(*error);
        }
        return std::get<PipelineReport>(current.end);
    }

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    mutable std::mutex sentMutex_;
    std::vector<PipelineEvent> sent_;
    Script script_;
    bool released_ = false;
    std::vector<ClientFineTune::PipelineConfiguration> runs_;
    std::atomic<int> packs_{0};
};

// Survey building blocks.
inline SourceRecording recording(std::string name, std::optional<SourceRecording::Transcript> transcript,
                                 std::optional<double> seconds, std::optional<std::string> fingerprint = {}) {
    SourceRecording made;
    made.audio = fs::path("/recordings") / name;
    made.name = std::move(name);
    made.transcript = transcript;
    made.duration = seconds;
    made.fingerprint = std::move(fingerprint);
    return made;
}

// Subtitled recordings of 30 minutes each (the last one shorter) adding up to `hours`, each with
// its own fingerprint.
inline InputSurvey surveyOfHours(double hours) {
    InputSurvey survey;
    double left = hours * 3600;
    for (int index = 1; left > 0; ++index) {
        const double seconds = std::min(left, 1800.0);
        survey.recordings.push_back(recording("запись " + std::to_string(index) + ".m4a",
                                              SourceRecording::Transcript::subtitles, seconds,
                                              "fingerprint-" + std::to_string(index)));
        left -= seconds;
    }
    return survey;
}

}  // namespace ModelFakes

class ModelFixture {
public:
    // `arguments` are launch arguments ("-input", path, ...). With `withResources` a complete
    // resources folder is written and named by "-resourcesFolder", so the model locates it.
    explicit ModelFixture(QStringList arguments = {}, bool withResources = true)
        : folders_("model-fixture"), arguments_(std::move(arguments)) {
        if (withResources) {
            writeResources(folders_ / "resources");
            arguments_ << "-resourcesFolder" << QString::fromStdString((folders_ / "resources").string());
        }
    }

    ~ModelFixture() {
        surveyor.releaseAll();
        pipeline.release();
        model_.reset();
    }

    ModelFixture(const ModelFixture&) = delete;
    ModelFixture& operator=(const ModelFixture&) = delete;

    // Builds the model (once), applying the launch arguments.
    OrvelinFineTune::AppModel& make() {
        if (!model_) {
            settings_ = std::make_unique<OrvelinFineTune::Settings>(
                OrvelinFineTune::Paths::settingsFile(), QStringList{"program"} + arguments_, folders_.path());
            instances_ = std::make_unique<OrvelinFineTune::InstanceGuard>(OrvelinFineTune::Paths::instanceLock());
            OrvelinFineTune::AppModel::Services services{
                .settings = *settings_,
                .workers = workers_,
                .instances = *instances_,
                .notifier = notifier,
                .inhibitor = inhibitor,
                .applicationResources = applicationResources,
                .survey = surveyor.function(),
                .pipeline = pipeline.pipeline(),
                .now = [clock = clock_] { return *clock; },
            };
            if (adjustServices) {
                adjustServices(services);
            }
            model_ = std::make_unique<OrvelinFineTune::AppModel>(std::move(services));
        }
        return *model_;
    }

    OrvelinFineTune::AppModel& model() { return make(); }

    // Launch arguments added before `make`.
    void addArguments(const QStringList& arguments) { arguments_ << arguments; }

    // The fixed wall clock the model reads.
    std::chrono::system_clock::time_point now() const { return *clock_; }
    void advance(std::chrono::duration<double> by) {
        *clock_ += std::chrono::duration_cast<std::chrono::system_clock::duration>(by);
    }

    // A folder of the fixture's own (removed with it).
    const TempFolder& folders() const { return folders_; }

    // Runs the event loop until `done` holds (at most 10 s); false when it never did.
    static bool until(const std::function<bool()>& done) { return runEventsUntil(done, std::chrono::seconds(10)); }
    // Runs the event loop for a while, so that whatever was under way can arrive.
    static void settle() {
        runEventsUntil([] { return false; }, std::chrono::milliseconds(200));
    }

    // --- States ---

    // `folder` (created) chosen and surveyed as `survey`.
    void surveyed(const std::filesystem::path& folder, const FineTuneData::InputSurvey& survey) {
        std::filesystem::create_directories(folder);
        surveyor.answer(folder, survey);
        model().choose(folder);
        EXPECT_TRUE(until([&] { return !model().scanning(); }));
    }

    // A surveyed input of 6 hours and a run in hand that sends `events` and then waits for a stop
    // or `pipeline.release()`, after which it ends as `end` says.
    void running(
        std::vector<ClientFineTune::PipelineEvent> events = {},
        std::variant<ClientFineTune::PipelineReport, std::exception_ptr> end = ClientFineTune::PipelineReport{}) {
        if (!model().input()) {
            surveyed(folders_ / "Записи", ModelFakes::surveyOfHours(6));
        }
        pipeline.script(
            {.first = std::move(events), .second = {}, .end = std::move(end), .waitForStopOrRelease = true});
        const auto before = pipeline.runs().size();
        model().start();
        EXPECT_TRUE(model().running());
        EXPECT_TRUE(until([&] { return pipeline.runs().size() > before; }));
    }

    // A run that ends with `report`; the model shows the result.
    void finished(const ClientFineTune::PipelineReport& report) {
        if (!model().input()) {
            surveyed(folders_ / "Записи", ModelFakes::surveyOfHours(6));
        }
        pipeline.script({.first = {}, .second = {}, .end = report, .waitForStopOrRelease = false});
        model().start();
        EXPECT_TRUE(until([&] { return !model().running(); }));
    }

    // A run that fails with `error`; the model shows it on the running screen.
    void failed(std::exception_ptr error) {
        if (!model().input()) {
            surveyed(folders_ / "Записи", ModelFakes::surveyOfHours(6));
        }
        pipeline.script({.first = {}, .second = {}, .end = std::move(error), .waitForStopOrRelease = false});
        model().start();
        EXPECT_TRUE(until([&] { return !model().running(); }));
    }

    // A run in hand, stopped; the model shows the stop notice.
    void stopped() {
        running();
        model().stop();
        EXPECT_TRUE(until([&] { return !model().running(); }));
    }

    // --- Files ---

    // A saved run folder in the runs folder whose configuration reads `input`; with a report
    // when given one. Returns the folder.
    std::filesystem::path savedRun(const std::string& name, const std::filesystem::path& input,
                                   const std::optional<ClientFineTune::PipelineReport>& report = std::nullopt,
                                   const std::function<void(ClientFineTune::PipelineConfiguration&)>& adjust = {}) {
        const auto folder = OrvelinFineTune::RunStore::root() / name;
        const auto resources = folders_ / "resources";
        ClientFineTune::PipelineConfiguration configuration(input.string(), (resources / "pack").string(),
                                                            (resources / "checkpoint").string(),
                                                            (resources / "runtime").string(), folder.string(), {});
        if (adjust) {
            adjust(configuration);
        }
        configuration.write(folder / "configuration.json");
        if (report) {
            report->write(folder / "report.json");
        }
        return folder;
    }

    // The files a located resources folder must hold, with a "resources.json" naming them.
    static void writeResources(const std::filesystem::path& folder) {
        for (const char* file :
             {"pack/mix.jsonl", "pack/guard.jsonl", "checkpoint/model.safetensors", "checkpoint/tokenizer.json",
              "runtime/AudioEncoder.mlmodelc/x", "runtime/TextDecoder.mlmodelc/x"}) {
            Platform::Files::writeAtomically(folder / file, "x");
        }
        Platform::Files::writeAtomically(
            folder / "resources.json", R"({"pack": "pack", "baseCheckpoint": "checkpoint", "baseRuntime": "runtime"})");
    }

    // Fakes and settings the test may change before `make`.
    ModelFakes::RecordingNotifier notifier;
    ModelFakes::RecordingInhibitor inhibitor;
    ModelFakes::FakeSurveyor surveyor;
    ModelFakes::FakePipeline pipeline;
    std::optional<std::filesystem::path> applicationResources;
    // Changes the services before the model is made (real ones in place of a fake, say).
    std::function<void(OrvelinFineTune::AppModel::Services&)> adjustServices;

private:
    XdgFolders xdg_;
    TempFolder folders_;
    QStringList arguments_;
    std::shared_ptr<std::chrono::system_clock::time_point> clock_ =
        std::make_shared<std::chrono::system_clock::time_point>(
            std::chrono::sys_days{std::chrono::year{2026} / 11 / 9} + std::chrono::hours{14});
    std::unique_ptr<OrvelinFineTune::Settings> settings_;
    std::unique_ptr<OrvelinFineTune::InstanceGuard> instances_;
    // Declared after the fakes its jobs use, so it stops and waits for them before they go.
    OrvelinFineTune::WorkerThreads workers_;
    std::unique_ptr<OrvelinFineTune::AppModel> model_;
};
