// The application model: the one QObject that holds every value the screens show and carries out
// every user action: choosing and surveying the training input, the separate check (held-out)
// folder, starting, following, stopping, retrying and resuming runs, opening saved reports,
// packing a model afterwards and deleting runs. The screens only read it and call its operations.
//
// Threads. The model lives on the main thread and every public member must be called there; a
// call from another thread ends the process with a message (checked in every build: it is a
// programming error that would otherwise corrupt the model's state silently). The survey of a
// chosen input, unpacking, the pipeline, packing and clean-up run as WorkerThreads jobs and hand
// their results back through the main thread's event loop. The survey of a check folder runs on
// the main thread, in the call (the window waits; the screens show a busy cursor).
//
// Observation contract (what every screen relies on):
// - Each field has a getter and a change signal `<field>Changed()`, emitted on the main thread
//   right after the field was stored (so a slot sees that field and every field stored before it
//   in the same operation; an operation stores its fields in a fixed order, listed where it
//   matters). Slots should only read the model; they must not call its operations.
// - Assigning a field the value it holds already emits nothing. Equality is the type's: paths as
//   paths, texts as texts, lists and sets element by element, a survey recording by recording,
//   the preferences all four choices, absent equals absent.
// - These always emit when assigned, even with an equal value: `resources`, `savedRuns`,
//   `refusal`, `replacedRun`, `report`, `stageStart`.
// - The model's own changes of part of a field always emit: a line appended to `log`, a stage
//   inserted into `finishedStages`, a folder inserted into `packingFolders`, the proof choice the
//   survey suggests (`preferencesChanged`).
// - Derived values have no signal of their own; re-read them on the signals of what they read:
//   `running` on `runningChanged`; `packing` on `workChanged` and `packingFoldersChanged`;
//   `busy` on `runningChanged` and `packingFoldersChanged`; `canContinue` on `surveyChanged` and
//   `scanningChanged`; `stageRemaining` also reads the clock, so the running screen re-reads it on
//   a timer as well as on `stageStartChanged` and `stageProgressChanged`.
// - `data()` is the same object for the model's whole life and has its own signals
//   (DataInstallerModel).
//
// Pipeline events. A run's events are posted to the main thread one by one as the pipeline sends
// them, from whichever thread sends them, and applied in sending order; the run's end (report or
// error) is posted after the pipeline returned, so every event is applied before it. The log keeps
// its last 2000 lines.
#pragma once

#include <QObject>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "ClientFineTune/PipelineConfiguration.hpp"
#include "ClientFineTune/PipelineEvent.hpp"
#include "ClientFineTune/PipelineReport.hpp"
#include "ClientFineTune/PipelineStage.hpp"
#include "FineTuneData/DataInstaller.hpp"
#include "FineTuneData/FineTuneResources.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "FineTuneData/RunPreferences.hpp"
#include "OrvelinFineTune/Model/DataInstallerModel.hpp"
#include "OrvelinFineTune/Model/DesktopServices.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"

namespace OrvelinFineTune {

class InstanceGuard;
class Settings;
class WorkerThreads;

class AppModel : public QObject {
    Q_OBJECT
public:
    // The screen the main window shows.
    enum class Screen { start, settings, running, result };

    // A saved run whose resume was refused and the notice given for it.
    struct Refusal {
        std::filesystem::path run;
        std::string notice;
    };

    // The first progress of the current stage, for the remaining-time estimate.
    struct StageStart {
        double fraction = 0;
        std::chrono::system_clock::time_point time;
    };

    // The long work of runs, replaceable by tests. Both functions block and are called on a
    // worker thread.
    struct Pipeline {
        // Runs the whole run of the configuration (FineTunePipeline::run), sending its events
        // through `events` on any thread. Throws what the pipeline throws, and
        // Platform::CancellationError once `stop` fired.
        std::function<ClientFineTune::PipelineReport(const ClientFineTune::PipelineConfiguration& configuration,
                                                     const ClientFineTune::PipelineEvents& events,
                                                     std::stop_token stop)>
            run;
        // Packs a finished run afterwards and records the package in its reports
        // (FineTunePipeline::packageAndRecord); returns the new report.
        std::function<ClientFineTune::PipelineReport(const ClientFineTune::PipelineConfiguration& configuration,
                                                     const ClientFineTune::PipelineReport& report)>
            pack;

        // The system's own: FineTunePipeline with the real services.
        static Pipeline real();
    };

    // What the model is given. The referenced objects must outlive the model.
    struct Services {
        Settings& settings;         // launch settings and the own resources folder
        WorkerThreads& workers;     // runs every background job
        InstanceGuard& instances;   // unpacked inputs are kept while another instance runs
        Notifier& notifier;         // a notice when a run ends (the notifier skips it while the window is active)
        SleepInhibitor& inhibitor;  // keeps the computer awake while a run is in hand
        // The application's resources folder: it holds the data manifest "FineTuneData.json" and
        // may hold a "FineTuneResources" folder; none when the program has no resources folder.
        std::optional<std::filesystem::path> applicationResources;
        // Surveys a folder or clip manifest (InputSurvey::scan); called on worker threads for the
        // training input and on the main thread for a check folder.
        std::function<FineTuneData::InputSurvey(const std::filesystem::path&)> survey = FineTuneData::InputSurvey::scan;
        Pipeline pipeline = Pipeline::real();
        // The wall clock: run folder names and the remaining-time estimate.
        std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
        // The data installer's options (clock, free space, download settings, log); `post` is
        // set by the model.
        FineTuneData::DataInstaller::Options data{};
    };

    // Messages the model shows (Russian, exact).
    static constexpr const char* preparingStatus = "подготовка";
    static constexpr const char* stoppingStatus = "останавливается…";
    static constexpr const char* stoppedText =
        "Запуск остановлен. Его можно продолжить в «Прошлые запуски»: готовые этапы не повторятся.";
    static constexpr const char* runGoneText = "Папка этого запуска удалена или повреждена. Начните новый запуск.";
    static constexpr const char* singleFileText =
        "Перетащите папку с записями (или архив из Orvelin), а не отдельные файлы.";
    static constexpr std::size_t logLimit = 2000;

    // Creates the data installer (manifest from the application's resources, store from the
    // "dataFolder" setting or the default data folder), loads the saved runs, locates the
    // resources, then applies the launch settings "downloadData", removes unpacked inputs no
    // unfinished run uses (none while another instance runs), and applies "input" and then
    // "resume". Never throws; blocks briefly on the file system.
    explicit AppModel(Services services, QObject* parent = nullptr);
    // Running jobs keep going (the quit path decides whether to wait for them); whatever they
    // hand back afterwards is dropped.
    ~AppModel() override;

    // --- Fields ---

    Screen screen() const;
    DataInstallerModel& data();
    const DataInstallerModel& data() const;
    // The located resource pack, base checkpoint and base runtime, or the error that explains why
    // there are none (FineTuneResources::Problem and others; Texts::describe words them).
    const FineTuneData::FineTuneResources::Located& resources() const;
    // The located resources, or none.
    const FineTuneData::FineTuneResources* locatedResources() const;
    const std::vector<RunStore::SavedRun>& savedRuns() const;
    // The training input: the folder, clip manifest or archive chosen; after the survey of an
    // archive, its unpacked folder.
    const std::optional<std::filesystem::path>& input() const;
    const std::optional<std::filesystem::path>& heldOutInput() const;
    const std::optional<std::string>& heldOutError() const;
    const std::optional<std::string>& stoppedNotice() const;
    const std::optional<Refusal>& refusal() const;
    const std::optional<FineTuneData::InputSurvey>& survey() const;
    bool scanning() const;
    const std::optional<std::string>& inputError() const;
    const FineTuneData::RunPreferences& preferences() const;
    // The run folder of the run in hand, or of the saved report shown.
    const std::optional<std::filesystem::path>& work() const;
    const std::optional<ClientFineTune::PipelineStage>& stage() const;
    const std::set<ClientFineTune::PipelineStage>& finishedStages() const;
    double stageProgress() const;  // 0 to 1
    const std::string& status() const;
    const std::vector<std::string>& log() const;
    bool stopping() const;
    const std::optional<std::string>& runError() const;
    bool failedOnCheckFolder() const;
    const std::optional<RunStore::SavedRun>& replacedRun() const;
    const std::optional<std::string>& savedRunError() const;
    const std::optional<ClientFineTune::PipelineReport>& report() const;
    const std::set<std::filesystem::path>& packingFolders() const;
    const std::optional<std::string>& packingError() const;
    const std::optional<StageStart>& stageStart() const;

    // --- Derived values ---

    // A run is in hand (started and not yet ended).
    bool running() const;
    // The run on display is being packed.
    bool packing() const;
    // A run or a packing is under way: quitting asks first.
    bool busy() const;
    // The surveyed input allows a run: a survey, no scan under way and no blocking problem.
    bool canContinue() const;
    // Seconds left in the current stage, estimated from its progress since its first progress
    // event; none until the stage moved on by more than 0.03, and at progress 1.
    std::optional<double> stageRemaining() const;

    // --- What the screens assign ---

    void setScreen(Screen screen);
    void setHeldOutInput(std::optional<std::filesystem::path> folder);
    void setHeldOutError(std::optional<std::string> text);
    void setPreferences(const FineTuneData::RunPreferences& preferences);

    // --- What the screenshot mode assigns to stage a running screen (no run is started) ---

    void setStage(std::optional<ClientFineTune::PipelineStage> stage);
    void setFinishedStages(std::set<ClientFineTune::PipelineStage> stages);
    void setStageProgress(double fraction);
    void setStatus(std::string status);
    void setLog(std::vector<std::string> lines);

    // --- Operations ---

    // Locates the resources again (application resources, own resources folder, installed data).
    void reloadResources();
    // Stores the user's own resources folder in the settings (a settings file that cannot be
    // written keeps it for this launch only) and locates the resources again.
    void useResourcesFolder(const std::filesystem::path& folder);

    // Makes a folder, clip manifest or ZIP archive the training input and surveys it in the
    // background (unpacking an archive first); a link is followed, a dangling one is refused. A
    // single file of another kind is refused at once. Returns at once.
    void choose(const std::filesystem::path& url, bool keepingPreferences = false);

    // Takes `folder` as the check folder when it fits, else explains why in `heldOutError` and
    // keeps the folder set before. Surveys the folder in the call.
    void chooseHeldOut(const std::filesystem::path& folder);
    // Why `folder` cannot serve as the check folder; none when it can. Surveys it in the call.
    std::optional<std::string> heldOutProblem(const std::filesystem::path& folder) const;

    // Starts a new run of the input with the preferences (and the check folder, tested again
    // first); deletes the failed run being replaced. Does nothing without an input or resources.
    void start();
    // Asks the run in hand to stop; it ends with the stop notice on the start screen.
    void stop();
    // Runs the failed run again in its folder, or says the folder is gone.
    void retry();
    // Continues a saved run in its own folder, unless its resource data was replaced since.
    void resume(const RunStore::SavedRun& run);
    // Back to the start screen with the failed run's input, choices and check folder; the next
    // start replaces that run.
    void editFailedRun();
    // Clears the input and the run and shows the start screen.
    void newRun();
    // Shows a finished run's report; packs it in the background when it was accepted without a
    // package, or removes leftover intermediates.
    void openReport(const RunStore::SavedRun& run);
    // Deletes a saved run (and its unpacked input unless still used).
    void deleteRun(const RunStore::SavedRun& run);

    // --- Rules, pure apart from reading the file system ---

    // True when one path is the other or lies inside it, after resolving links, "." and "..".
    static bool overlaps(const std::filesystem::path& first, const std::filesystem::path& second);
    // The name of the first usable check recording that copies a usable training recording.
    static std::optional<std::string> sharedRecording(const FineTuneData::InputSurvey& heldOut,
                                                      const FineTuneData::InputSurvey& training);
    // Clips a survey is expected to give: 1 per short text or manifest clip, 1 per 25 s (at least
    // 1) of a subtitled or long-text recording, over its distinct recordings.
    static std::int64_t estimatedClips(const FineTuneData::InputSurvey& survey);
    // True when a saved configuration's resource data lies in other installed data parts than the
    // current resources (the data was replaced since the run was made).
    static bool dataChanged(const ClientFineTune::PipelineConfiguration& configuration,
                            const FineTuneData::FineTuneResources& resources);

Q_SIGNALS:
    void screenChanged();
    void resourcesChanged();
    void savedRunsChanged();
    void inputChanged();
    void heldOutInputChanged();
    void heldOutErrorChanged();
    void stoppedNoticeChanged();
    void refusalChanged();
    void surveyChanged();
    void scanningChanged();
    void inputErrorChanged();
    void preferencesChanged();
    void workChanged();
    void stageChanged();
    void finishedStagesChanged();
    void stageProgressChanged();
    void statusChanged();
    void logChanged();
    void stoppingChanged();
    void runErrorChanged();
    void failedOnCheckFolderChanged();
    void replacedRunChanged();
    void savedRunErrorChanged();
    void reportChanged();
    void packingFoldersChanged();
    void packingErrorChanged();
    void stageStartChanged();
    // A run task began or ended (`running`).
    void runningChanged();

private:
    struct State;
    struct ScanOutcome;
    struct PackOutcome;

    void checkThread() const;
    // Stores `value` in `field` and emits `changed` unless they are equal.
    template <typename T>
    void assign(T& field, T value, void (AppModel::*changed)());

    void applyScan(const std::filesystem::path& chosen, bool keepingPreferences, std::uint64_t generation,
                   ScanOutcome outcome);
    void run(ClientFineTune::PipelineConfiguration configuration);
    void handle(const ClientFineTune::PipelineEvent& event);
    void finish(ClientFineTune::PipelineReport report);
    void fail(std::exception_ptr error);
    void end();
    void notify(const std::string& title, const std::string& body);
    void releaseUnusedInput(const std::optional<std::filesystem::path>& replacingWith);
    void applyPacking(const std::filesystem::path& folder, PackOutcome outcome);

    std::unique_ptr<State> state_;
};

}  // namespace OrvelinFineTune
