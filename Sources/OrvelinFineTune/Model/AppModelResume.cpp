// Picking a saved run up again, preparing a failed run for a new check folder, and starting afresh.
#include <algorithm>

#include "FineTuneData/DataManifest.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"

namespace OrvelinFineTune {

namespace {

namespace fs = std::filesystem;

// Used when the refusal happens on the running screen, where it becomes the run error; it is the
// text of `refused` followed by one more sentence asking for a new run.
constexpr const char* refusedOnRunning =
    "После остановки этого запуска загружены новые данные для обучения, а прежние удалены, поэтому продолжить его "
    "нельзя. Начните новый запуск.";
// Used when the refusal happens away from the running screen, where it becomes the stopped notice
// and the text kept in the refusal.
constexpr const char* refused =
    "После остановки этого запуска загружены новые данные для обучения, а прежние удалены, поэтому продолжить его "
    "нельзя.";

// The data store names the folder of each installed part "<role>-<12 characters>", so the name
// changes whenever a part with other contents is installed.
bool isDataFolderName(const std::string& name) {
    using FineTuneData::DataManifest;
    // The name must be exactly the prefix plus 12 characters. For example, a role whose text has 4
    // characters gives a 5-character prefix, so only names of 17 characters that start with it
    // match.
    return std::ranges::any_of(DataManifest::allRoles, [&](DataManifest::Role role) {
        const std::string prefix = std::string(DataManifest::text(role)) + "-";
        return name.size() == prefix.size() + 12 && name.starts_with(prefix);
    });
}

// Every component is checked and the last match is kept, so the innermost data folder wins. A path
// with no matching component, such as one outside the data store, gives nothing.
std::optional<std::string> dataFolderName(const fs::path& path) {
    std::optional<std::string> found;
    for (const auto& component : path) {
        if (isDataFolderName(component.string())) {
            found = component.string();
        }
    }
    return found;
}

}  // namespace

// For the pack, the base checkpoint and the base runtime, this compares the data folder named in
// the saved configuration with the one located now. A pair counts as changed only when both paths
// contain a data folder name and the two names differ. If either side has none, that pair is
// treated as unchanged.
bool AppModel::dataChanged(const ClientFineTune::PipelineConfiguration& configuration,
                           const FineTuneData::FineTuneResources& resources) {
    const std::pair<fs::path, fs::path> pairs[] = {{configuration.pack, resources.pack},
                                                   {configuration.baseCheckpoint, resources.baseCheckpoint},
                                                   {configuration.baseRuntime, resources.baseRuntime}};
    return std::ranges::any_of(pairs, [](const auto& pair) {
        const auto saved = dataFolderName(pair.first);
        const auto current = dataFolderName(pair.second);
        return saved && current && *saved != *current;
    });
}

// If the installed data differ from the run's, nothing is started. On the running screen the
// refusal goes to runError; elsewhere it goes to stoppedNotice plus a Refusal that names the
// folder. Otherwise the configuration takes the paths located now, the input state is reset to the
// run's input, and run() continues it.
void AppModel::resume(const RunStore::SavedRun& saved) {
    checkThread();
    State& s = *state_;
    // These are cleared first, so neither a refusal nor a resumed run keeps a replaced run or an
    // old notice.
    assign(s.replacedRun, std::optional<RunStore::SavedRun>{}, &AppModel::replacedRunChanged);
    assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
    auto configuration = saved.configuration;
    // The run continues in the folder the saved run was loaded from, whatever work path was
    // stored.
    configuration.work = saved.folder.string();
    // When the data are not located, the variant holds an exception instead, so no check is made
    // and the saved paths are kept.
    if (const auto* resources = std::get_if<FineTuneData::FineTuneResources>(&s.resources)) {
        if (dataChanged(configuration, *resources)) {
            if (s.screen == Screen::running) {
                assign(s.runError, std::optional<std::string>{refusedOnRunning}, &AppModel::runErrorChanged);
            } else {
                assign(s.stoppedNotice, std::optional<std::string>{refused}, &AppModel::stoppedNoticeChanged);
                s.refusal = Refusal{saved.folder, refused};
                Q_EMIT refusalChanged();
            }
            return;
        }
        configuration.pack = resources->pack.string();
        configuration.baseCheckpoint = resources->baseCheckpoint.string();
        configuration.baseRuntime = resources->baseRuntime.string();
    }
    const fs::path input = configuration.input;
    // This must come before s.input is replaced, because it reads s.input to find the current
    // input's unpacked copy.
    releaseUnusedInput(input);
    assign(s.input, std::optional{input}, &AppModel::inputChanged);
    assign(s.scanning, false, &AppModel::scanningChanged);
    assign(s.survey, std::optional<FineTuneData::InputSurvey>{}, &AppModel::surveyChanged);
    assign(s.inputError, std::optional<std::string>{}, &AppModel::inputErrorChanged);
    assign(s.preferences, configuration.preferences, &AppModel::preferencesChanged);
    run(std::move(configuration));
}

// The start screen is reopened with the saved run's input, preferences and held-out input. The
// failure text moves from runError to heldOutError so another check folder can be picked. Without
// a work folder or a saved run in it, this falls back to newRun.
void AppModel::editFailedRun() {
    checkThread();
    State& s = *state_;
    const auto saved = s.work ? RunStore::saved(*s.work) : std::nullopt;
    if (!saved) {
        newRun();
        return;
    }
    // The failure is copied here because runError is cleared on the next line.
    const auto failure = s.runError;
    assign(s.runError, std::optional<std::string>{}, &AppModel::runErrorChanged);
    s.report.reset();
    Q_EMIT reportChanged();
    // Choosing clears the check folder's message and the replaced run, so both are set after it.
    choose(saved->configuration.input, true);
    assign(s.preferences, saved->configuration.preferences, &AppModel::preferencesChanged);
    std::optional<fs::path> heldOut;
    if (saved->configuration.heldOutInput) {
        heldOut = fs::path(*saved->configuration.heldOutInput);
    }
    assign(s.heldOutInput, std::move(heldOut), &AppModel::heldOutInputChanged);
    assign(s.heldOutError, failure, &AppModel::heldOutErrorChanged);
    assign(s.screen, Screen::start, &AppModel::screenChanged);
    // start() deletes this run's folder before the new run begins.
    s.replacedRun = saved;
    Q_EMIT replacedRunChanged();
}

// Resets every input, run and notice field to an empty start screen, then reloads the list of
// saved runs from the store.
void AppModel::newRun() {
    checkThread();
    State& s = *state_;
    s.replacedRun.reset();
    Q_EMIT replacedRunChanged();
    assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
    assign(s.heldOutError, std::optional<std::string>{}, &AppModel::heldOutErrorChanged);
    // This runs before input is cleared, since it reads s.input; nullopt means nothing takes the
    // old input's place.
    releaseUnusedInput(std::nullopt);
    assign(s.input, std::optional<fs::path>{}, &AppModel::inputChanged);
    assign(s.inputError, std::optional<std::string>{}, &AppModel::inputErrorChanged);
    assign(s.scanning, false, &AppModel::scanningChanged);
    assign(s.heldOutInput, std::optional<fs::path>{}, &AppModel::heldOutInputChanged);
    assign(s.survey, std::optional<FineTuneData::InputSurvey>{}, &AppModel::surveyChanged);
    s.report.reset();
    Q_EMIT reportChanged();
    assign(s.runError, std::optional<std::string>{}, &AppModel::runErrorChanged);
    assign(s.screen, Screen::start, &AppModel::screenChanged);
    s.savedRuns = RunStore::saved();
    Q_EMIT savedRunsChanged();
}

}  // namespace OrvelinFineTune
