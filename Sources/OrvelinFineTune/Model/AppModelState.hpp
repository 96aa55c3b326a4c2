// The model's stored state and the hand-off from worker threads, shared by the files that
// implement AppModel. Not part of the model's interface.
#pragma once

#include <utility>
#include <variant>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/MainThreadMailbox.hpp"

namespace OrvelinFineTune {

struct AppModel::State {
    explicit State(Services given) : services(std::move(given)) {}

    Services services;
    std::shared_ptr<MainThreadMailbox> mailbox;
    std::unique_ptr<DataInstallerModel> data;

    Screen screen = Screen::start;
    FineTuneData::FineTuneResources::Located resources =
        std::make_exception_ptr(FineTuneData::FineTuneResources::Problem::noData());
    std::vector<RunStore::SavedRun> savedRuns;
    std::optional<std::filesystem::path> input;
    std::optional<std::filesystem::path> heldOutInput;
    std::optional<std::string> heldOutError;
    std::optional<std::string> stoppedNotice;
    std::optional<Refusal> refusal;
    std::optional<FineTuneData::InputSurvey> survey;
    bool scanning = false;
    std::optional<std::string> inputError;
    FineTuneData::RunPreferences preferences;
    std::optional<std::filesystem::path> work;
    std::optional<ClientFineTune::PipelineStage> stage;
    std::set<ClientFineTune::PipelineStage> finishedStages;
    double stageProgress = 0;
    std::string status;
    std::vector<std::string> log;
    bool stopping = false;
    std::optional<std::string> runError;
    bool failedOnCheckFolder = false;
    std::optional<RunStore::SavedRun> replacedRun;
    std::optional<std::string> savedRunError;
    std::optional<ClientFineTune::PipelineReport> report;
    std::set<std::filesystem::path> packingFolders;
    std::optional<std::string> packingError;
    std::optional<StageStart> stageStart;
    // The run task: the stop source of its job. Identity is what matters, so it is never compared.
    std::optional<std::stop_source> task;
    std::unique_ptr<SleepInhibitor::Lock> activity;
    // Counts the choices of an input; only the scan of the latest one may publish.
    std::uint64_t scanGeneration = 0;
};

// What a survey job hands back: the content root and its survey, or the error.
struct AppModel::ScanOutcome {
    std::variant<std::pair<std::filesystem::path, FineTuneData::InputSurvey>, std::exception_ptr> value;
};

// What a packing job hands back: the new report, or the error.
struct AppModel::PackOutcome {
    std::variant<ClientFineTune::PipelineReport, std::exception_ptr> value;
};

template <typename T>
void AppModel::assign(T& field, T value, void (AppModel::*changed)()) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    (this->*changed)();
}

}  // namespace OrvelinFineTune
