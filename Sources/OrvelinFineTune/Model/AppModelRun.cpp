// Starting a run and following it: the configuration of a new run, the run task on a worker
// thread, and the pipeline's events applied on the main thread in the order they were sent.
#include "ClientFineTune/FineTunePipeline.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"

namespace OrvelinFineTune {

namespace {

namespace fs = std::filesystem;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineStage;

// The reason handed to the sleep inhibitor for as long as a run lasts.
constexpr const char* activityReason = "Дообучение модели распознавания";
// The estimate waits until the stage has moved this far past the point where timing began.
constexpr double leastTimedProgress = 0.03;

}  // namespace

// Does nothing without an input or located data. A problem with the held-out input is shown and
// stops the start. A replaced run's folder is deleted first, then a new run folder is named from
// the current time, and the configuration is built from the current input, data paths and
// preferences.
void AppModel::start() {
    checkThread();
    State& s = *state_;
    assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
    const auto* resources = std::get_if<FineTuneData::FineTuneResources>(&s.resources);
    if (!s.input || resources == nullptr) {
        return;
    }
    if (s.heldOutInput) {
        if (auto problem = heldOutProblem(*s.heldOutInput)) {
            assign(s.heldOutError, std::move(problem), &AppModel::heldOutErrorChanged);
            return;
        }
    }
    assign(s.heldOutError, std::optional<std::string>{}, &AppModel::heldOutErrorChanged);
    if (s.replacedRun) {
        try {
            // A failure to delete is swallowed, and replacedRun is still reset below, so a later
            // start does not try the deletion again.
            RunStore::deleteRun(*s.replacedRun, s.input);
        } catch (...) {
            // The new run starts all the same; the old folder stays listed until deleted by hand.
        }
        s.replacedRun.reset();
        Q_EMIT replacedRunChanged();
    }
    const auto folder = RunStore::newRun(s.services.now());
    ClientFineTune::PipelineConfiguration configuration(
        s.input->string(), resources->pack.string(), resources->baseCheckpoint.string(),
        resources->baseRuntime.string(), folder.string(), s.preferences);
    if (s.heldOutInput) {
        configuration.heldOutInput = s.heldOutInput->string();
    }
    run(std::move(configuration));
}

// Resets every progress field, switches to the running screen, holds the keep-awake lock in
// s.activity and hands the pipeline to a worker. The worker sends each event, and then either
// finish(report) or fail(error), through the mailbox, so all state changes happen on the main
// thread.
void AppModel::run(ClientFineTune::PipelineConfiguration configuration) {
    checkThread();
    State& s = *state_;
    const fs::path work = configuration.work;
    assign(s.work, std::optional{work}, &AppModel::workChanged);
    assign(s.stage, std::optional<PipelineStage>{}, &AppModel::stageChanged);
    assign(s.finishedStages, std::set<PipelineStage>{}, &AppModel::finishedStagesChanged);
    assign(s.stageProgress, 0.0, &AppModel::stageProgressChanged);
    assign(s.status, std::string(preparingStatus), &AppModel::statusChanged);
    assign(s.log, std::vector<std::string>{}, &AppModel::logChanged);
    assign(s.runError, std::optional<std::string>{}, &AppModel::runErrorChanged);
    s.report.reset();
    Q_EMIT reportChanged();
    assign(s.stopping, false, &AppModel::stoppingChanged);
    assign(s.screen, Screen::running, &AppModel::screenChanged);
    s.activity = s.services.inhibitor.keepAwake(activityReason);

    // The mailbox pointer and the pipeline function are captured by value, so the job itself never
    // reads state_; only the posted closures touch it.
    auto body = [this, mailbox = s.mailbox, runPipeline = s.services.pipeline.run,
                 configuration = std::move(configuration)](std::stop_token stop) {
        // Each event is its own queued call, so events from several threads apply one at a time
        // in the order they were sent, and the end posted below comes after all of them.
        const ClientFineTune::PipelineEvents events = [this, mailbox](const PipelineEvent& event) {
            mailbox->post([this, event] { handle(event); });
        };
        ClientFineTune::PipelineReport report;
        try {
            report = runPipeline(configuration, events, std::move(stop));
        } catch (...) {
            mailbox->post([this, error = std::current_exception()] { fail(error); });
            return;
        }
        // The cleanup runs on the worker before finish is posted, so the report is applied only
        // after the intermediates and any unused unpacked input are removed.
        ClientFineTune::FineTunePipeline::removeIntermediates(configuration.work, report);
        if (const auto unpacked = RunStore::unpackedInput(configuration)) {
            RunStore::removeIfUnused(*unpacked, std::nullopt);
        }
        mailbox->post([this, report] { finish(report); });
    };
    try {
        s.task = s.services.workers.start(std::move(body));
    } catch (...) {
        // If the worker cannot be started, an empty stop source is stored, so task is set before
        // runningChanged and fail run.
        s.task = std::stop_source{};
        Q_EMIT runningChanged();
        fail(std::current_exception());
        return;
    }
    Q_EMIT runningChanged();
}

// A stage event marks every stage before it as finished and resets progress, timing and status. A
// progress event for another stage first applies that stage change. A log line is appended, with
// the log trimmed to logLimit lines.
void AppModel::handle(const PipelineEvent& event) {
    checkThread();
    State& s = *state_;
    if (const auto* stage = std::get_if<PipelineEvent::Stage>(&event.value)) {
        // If allStages is A, B, C and stage C arrives, A and B are inserted, and the loop stops at
        // C. A stage missing from allStages would mark every stage finished.
        for (const auto earlier : ClientFineTune::allStages) {
            if (earlier == stage->stage) {
                break;
            }
            s.finishedStages.insert(earlier);
            // This is emitted for each insertion, even when the stage was already in the set.
            Q_EMIT finishedStagesChanged();
        }
        assign(s.stage, std::optional{stage->stage}, &AppModel::stageChanged);
        assign(s.stageProgress, 0.0, &AppModel::stageProgressChanged);
        s.stageStart.reset();
        Q_EMIT stageStartChanged();
        assign(s.status, std::string(), &AppModel::statusChanged);
    } else if (const auto* progress = std::get_if<PipelineEvent::Progress>(&event.value)) {
        if (s.stage != progress->stage) {
            handle(PipelineEvent::stage(progress->stage));
        }
        // The first progress of a stage records its fraction and the time, and stageRemaining
        // measures from that point.
        if (!s.stageStart) {
            s.stageStart = StageStart{progress->fraction, s.services.now()};
            Q_EMIT stageStartChanged();
        }
        assign(s.stageProgress, progress->fraction, &AppModel::stageProgressChanged);
        assign(s.status, Texts::status(progress->status), &AppModel::statusChanged);
    } else if (const auto* line = std::get_if<PipelineEvent::Log>(&event.value)) {
        s.log.push_back(line->line);
        if (s.log.size() > logLimit) {
            // Lines arrive one at a time, so this drops just the oldest line once the limit is
            // passed.
            s.log.erase(s.log.begin(), s.log.end() - static_cast<std::ptrdiff_t>(logLimit));
        }
        Q_EMIT logChanged();
    }
}

// The remaining time is extrapolated linearly from the recorded start. For example, with a start
// at 0.10 and progress at 0.40 after 60 s, moved is 0.30, so the result is 60 / 0.30 * 0.60 = 120
// s. There is no estimate before the stage is timed, until it has moved more than 0.03, or once it
// reaches 1.
std::optional<double> AppModel::stageRemaining() const {
    checkThread();
    const State& s = *state_;
    if (!s.stageStart) {
        return std::nullopt;
    }
    const double moved = s.stageProgress - s.stageStart->fraction;
    if (moved <= leastTimedProgress || s.stageProgress >= 1) {
        return std::nullopt;
    }
    const std::chrono::duration<double> elapsed = s.services.now() - s.stageStart->time;
    return elapsed.count() / moved * (1 - s.stageProgress);
}

// Does nothing without an input; otherwise it hands the input's unpacked copy, if any, and
// `replacingWith` to RunStore::removeIfUnused.
void AppModel::releaseUnusedInput(const std::optional<fs::path>& replacingWith) {
    checkThread();
    const State& s = *state_;
    if (!s.input) {
        return;
    }
    if (const auto unpacked = RunStore::unpackedInput(s.input->string())) {
        RunStore::removeIfUnused(*unpacked, replacingWith);
    }
}

}  // namespace OrvelinFineTune
