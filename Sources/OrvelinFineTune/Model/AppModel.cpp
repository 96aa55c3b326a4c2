/*
 * Builds the application model and gives its plain fields main-thread access: every getter and
 * setter here first checks the calling thread, and setters store through assign, so an equal value
 * emits nothing. The constructor creates the mailbox and the data installer, loads saved runs,
 * locates resources, then applies the launch settings. reloadResources and useResourcesFolder redo
 * the resource location, and Pipeline::real binds the production pipeline for runs and packing.
 */
#include "OrvelinFineTune/Model/AppModel.hpp"

#include <QThread>
#include <QtGlobal>

#include "ClientFineTune/FineTunePipeline.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "Platform/Files.hpp"

namespace OrvelinFineTune {

namespace {

// Without an application resources folder there is no manifest, but the store still opens, at the
// settings' data folder or the default one.
std::unique_ptr<DataInstallerModel> makeData(const AppModel::Services& services) {
    std::optional<FineTuneData::DataManifest> manifest;
    if (services.applicationResources) {
        manifest = FineTuneData::DataInstaller::readManifest(*services.applicationResources / "FineTuneData.json");
    }
    FineTuneData::DataStore store(services.settings.dataFolder().value_or(Paths::data()));
    return std::make_unique<DataInstallerModel>(std::move(manifest), std::move(store), services.data);
}

}  // namespace

AppModel::Pipeline AppModel::Pipeline::real() {
    Pipeline pipeline;
    // Each run builds its own FineTunePipeline from its configuration and events, so no pipeline
    // object carries over between runs.
    pipeline.run = [](const ClientFineTune::PipelineConfiguration& configuration,
                      const ClientFineTune::PipelineEvents& events, std::stop_token stop) {
        ClientFineTune::FineTunePipeline run(configuration, events);
        return run.run(std::move(stop));
    };
    pipeline.pack = [](const ClientFineTune::PipelineConfiguration& configuration,
                       const ClientFineTune::PipelineReport& report) {
        // Packing sends no events anyone follows, so the pipeline gets a handler that drops them.
        const ClientFineTune::FineTunePipeline packer(configuration, [](const ClientFineTune::PipelineEvent&) {});
        return packer.packageAndRecord(report);
    };
    return pipeline;
}

AppModel::AppModel(Services services, QObject* parent)
    : QObject(parent), state_(std::make_unique<State>(std::move(services))) {
    State& s = *state_;
    // The mailbox is bound to this model and is how worker jobs hand results back to the main
    // thread; the destructor closes it.
    s.mailbox = std::make_shared<MainThreadMailbox>(this);
    // The data installer must exist before reloadResources, which asks it for its installer.
    s.data = makeData(s.services);
    s.savedRuns = RunStore::saved();
    reloadResources();
    // A connection ends with the model, so an installation that completes later does nothing.
    connect(s.data.get(), &DataInstallerModel::installed, this, &AppModel::reloadResources);
    // Runs after the connection above, so an installation completed by this download reloads the
    // resources.
    if (s.services.settings.downloadData() && !s.data->isComplete()) {
        s.data->download();
    }
    RunStore::removeUnusedInputs(s.services.instances);
    if (const auto input = s.services.settings.input()) {
        // The launch input is chosen without keeping preferences.
        choose(*input, false);
    }
    if (const auto folder = s.services.settings.resume()) {
        // A resume setting naming a folder that no longer holds a saved run is ignored.
        if (const auto run = RunStore::saved(*folder)) {
            resume(*run);
        }
    }
}

// After the mailbox is closed, results that jobs post are dropped instead of reaching a destroyed
// model.
AppModel::~AppModel() { state_->mailbox->close(); }

// qFatal ends the process in every build, unlike an assertion; every getter and setter below calls
// this first.
void AppModel::checkThread() const {
    if (QThread::currentThread() != thread()) {
        qFatal("AppModel was used off the main thread");
    }
}

AppModel::Screen AppModel::screen() const {
    checkThread();
    return state_->screen;
}

DataInstallerModel& AppModel::data() {
    checkThread();
    return *state_->data;
}

const DataInstallerModel& AppModel::data() const {
    checkThread();
    return *state_->data;
}

const FineTuneData::FineTuneResources::Located& AppModel::resources() const {
    checkThread();
    return state_->resources;
}

// get_if yields null when the located value holds the error instead of resources.
const FineTuneData::FineTuneResources* AppModel::locatedResources() const {
    checkThread();
    return std::get_if<FineTuneData::FineTuneResources>(&state_->resources);
}

const std::vector<RunStore::SavedRun>& AppModel::savedRuns() const {
    checkThread();
    return state_->savedRuns;
}

const std::optional<std::filesystem::path>& AppModel::input() const {
    checkThread();
    return state_->input;
}

const std::optional<std::filesystem::path>& AppModel::heldOutInput() const {
    checkThread();
    return state_->heldOutInput;
}

const std::optional<std::string>& AppModel::heldOutError() const {
    checkThread();
    return state_->heldOutError;
}

const std::optional<std::string>& AppModel::stoppedNotice() const {
    checkThread();
    return state_->stoppedNotice;
}

const std::optional<AppModel::Refusal>& AppModel::refusal() const {
    checkThread();
    return state_->refusal;
}

const std::optional<FineTuneData::InputSurvey>& AppModel::survey() const {
    checkThread();
    return state_->survey;
}

bool AppModel::scanning() const {
    checkThread();
    return state_->scanning;
}

const std::optional<std::string>& AppModel::inputError() const {
    checkThread();
    return state_->inputError;
}

const FineTuneData::RunPreferences& AppModel::preferences() const {
    checkThread();
    return state_->preferences;
}

const std::optional<std::filesystem::path>& AppModel::work() const {
    checkThread();
    return state_->work;
}

const std::optional<ClientFineTune::PipelineStage>& AppModel::stage() const {
    checkThread();
    return state_->stage;
}

const std::set<ClientFineTune::PipelineStage>& AppModel::finishedStages() const {
    checkThread();
    return state_->finishedStages;
}

double AppModel::stageProgress() const {
    checkThread();
    return state_->stageProgress;
}

const std::string& AppModel::status() const {
    checkThread();
    return state_->status;
}

const std::vector<std::string>& AppModel::log() const {
    checkThread();
    return state_->log;
}

bool AppModel::stopping() const {
    checkThread();
    return state_->stopping;
}

const std::optional<std::string>& AppModel::runError() const {
    checkThread();
    return state_->runError;
}

bool AppModel::failedOnCheckFolder() const {
    checkThread();
    return state_->failedOnCheckFolder;
}

const std::optional<RunStore::SavedRun>& AppModel::replacedRun() const {
    checkThread();
    return state_->replacedRun;
}

const std::optional<std::string>& AppModel::savedRunError() const {
    checkThread();
    return state_->savedRunError;
}

const std::optional<ClientFineTune::PipelineReport>& AppModel::report() const {
    checkThread();
    return state_->report;
}

const std::set<std::filesystem::path>& AppModel::packingFolders() const {
    checkThread();
    return state_->packingFolders;
}

const std::optional<std::string>& AppModel::packingError() const {
    checkThread();
    return state_->packingError;
}

const std::optional<AppModel::StageStart>& AppModel::stageStart() const {
    checkThread();
    return state_->stageStart;
}

bool AppModel::running() const {
    checkThread();
    return state_->task.has_value();
}

// True only when a work folder is shown and it is among the folders being packed; packing another
// run's folder does not count.
bool AppModel::packing() const {
    checkThread();
    return state_->work && state_->packingFolders.contains(*state_->work);
}

// Unlike packing, any folder being packed counts here, not only the one on display.
bool AppModel::busy() const {
    checkThread();
    return state_->task.has_value() || !state_->packingFolders.empty();
}

// Setting the screen already shown emits no screenChanged.
void AppModel::setScreen(Screen screen) {
    checkThread();
    assign(state_->screen, screen, &AppModel::screenChanged);
}

void AppModel::setHeldOutInput(std::optional<std::filesystem::path> folder) {
    checkThread();
    assign(state_->heldOutInput, std::move(folder), &AppModel::heldOutInputChanged);
}

void AppModel::setHeldOutError(std::optional<std::string> text) {
    checkThread();
    assign(state_->heldOutError, std::move(text), &AppModel::heldOutErrorChanged);
}

void AppModel::setPreferences(const FineTuneData::RunPreferences& preferences) {
    checkThread();
    assign(state_->preferences, preferences, &AppModel::preferencesChanged);
}

void AppModel::setStage(std::optional<ClientFineTune::PipelineStage> stage) {
    checkThread();
    assign(state_->stage, stage, &AppModel::stageChanged);
}

void AppModel::setFinishedStages(std::set<ClientFineTune::PipelineStage> stages) {
    checkThread();
    assign(state_->finishedStages, std::move(stages), &AppModel::finishedStagesChanged);
}

// The fraction is stored as given; nothing here clamps it to 0 to 1.
void AppModel::setStageProgress(double fraction) {
    checkThread();
    assign(state_->stageProgress, fraction, &AppModel::stageProgressChanged);
}

void AppModel::setStatus(std::string status) {
    checkThread();
    assign(state_->status, std::move(status), &AppModel::statusChanged);
}

void AppModel::setLog(std::vector<std::string> lines) {
    checkThread();
    assign(state_->log, std::move(lines), &AppModel::logChanged);
}

// Emits resourcesChanged without comparing, so listeners hear every reload even when the located
// value is the same.
void AppModel::reloadResources() {
    checkThread();
    const FineTuneData::FineTuneResources::Places places{state_->services.applicationResources,
                                                         state_->services.settings.resourcesFolder()};
    // Looks in the application resources, in the user's own folder from the settings, and in the
    // installer's data.
    state_->resources = FineTuneData::FineTuneResources::locate(places, state_->data->installer());
    Q_EMIT resourcesChanged();
}

void AppModel::useResourcesFolder(const std::filesystem::path& folder) {
    checkThread();
    try {
        state_->services.settings.setResourcesFolder(folder);
    } catch (const Platform::FileError&) {
        // The folder holds for this launch all the same; the settings file is not ours to repair.
    }
    // Locates again whether or not the setting was saved.
    reloadResources();
}

}  // namespace OrvelinFineTune
