// How a run ends: the report and the result screen, a stop as a notice on the start screen, any
// other error as a message on the running screen; stopping and retrying.
#include "FineTuneData/DatasetError.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/AppModelText.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "Platform/CancellationError.hpp"

namespace OrvelinFineTune {

namespace {

// Rethrows the stored exception to sort it by type. Only Platform::CancellationError counts as a
// stop, and every other type counts as a failure. The argument must be non-null, because
// rethrowing a null exception_ptr is undefined.
bool isStop(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The two errors about the check folder, after which the user changes the folder, not retries.
bool concernsCheckFolder(const std::exception_ptr& error) {
    // This uses the same rethrow-and-catch sorting as isStop. Only a DatasetError with one of
    // these two cases gives true, and any other exception type falls to the catch-all.
    try {
        std::rethrow_exception(error);
    } catch (const FineTuneData::DatasetError& dataset) {
        using Case = FineTuneData::DatasetError::Case;
        return dataset.errorCase() == Case::unusableCheckFolder || dataset.errorCase() == Case::checkRepeatsTraining;
    } catch (...) {
        return false;
    }
}

}  // namespace

// `accepted` is read before the report is moved into state, so the notification is chosen from the
// report's own verdict and not from a moved-from object.
void AppModel::finish(ClientFineTune::PipelineReport report) {
    checkThread();
    State& s = *state_;
    if (s.stage) {
        s.finishedStages.insert(*s.stage);
        Q_EMIT finishedStagesChanged();
    }
    // The verdict stage is inserted even when no stage was current, so the result screen sees it
    // as finished in every case.
    s.finishedStages.insert(ClientFineTune::PipelineStage::verdict);
    Q_EMIT finishedStagesChanged();
    const bool accepted = report.verdict.accepted;
    s.report = std::move(report);
    Q_EMIT reportChanged();
    // end() runs before the screen switch, so the result screen appears with the task already
    // cleared and the saved-run list already reread.
    end();
    assign(s.screen, Screen::result, &AppModel::screenChanged);
    if (accepted) {
        notify("Модель готова", "На проверке дообученная модель распознала ваши записи лучше.");
    } else {
        notify("Дообучение не помогло", "Лучше оставить исходную модель.");
    }
}

// A stop clears any earlier error and returns to the start screen with the stopped notice. Any
// other error leaves the screen as it is and sets the message, the check-folder flag, a log line
// and a notification.
void AppModel::fail(std::exception_ptr error) {
    checkThread();
    State& s = *state_;
    end();
    if (isStop(error)) {
        assign(s.runError, std::optional<std::string>{}, &AppModel::runErrorChanged);
        assign(s.stoppedNotice, std::optional<std::string>{stoppedText}, &AppModel::stoppedNoticeChanged);
        assign(s.screen, Screen::start, &AppModel::screenChanged);
        return;
    }
    const auto message = Texts::describe(error);
    assign(s.runError, std::optional{message}, &AppModel::runErrorChanged);
    // The flag is recomputed on every non-stop failure, so an earlier check-folder failure does
    // not stay set through an unrelated one.
    assign(s.failedOnCheckFolder, concernsCheckFolder(error), &AppModel::failedOnCheckFolderChanged);
    // Not trimmed to the log's limit: only the run's own lines are.
    s.log.push_back("error: " + message + " [" + AppModelText::description(error) + "]");
    Q_EMIT logChanged();
    notify("Дообучение остановилось с ошибкой", message);
}

// Teardown shared by finish and fail. runningChanged fires only when a task was held, so a
// repeated end() does not fire it again. The saved-run list is then reread from RunStore.
void AppModel::end() {
    checkThread();
    State& s = *state_;
    const bool hadTask = s.task.has_value();
    s.task.reset();
    if (hadTask) {
        Q_EMIT runningChanged();
    }
    assign(s.stopping, false, &AppModel::stoppingChanged);
    s.activity.reset();
    s.savedRuns = RunStore::saved();
    Q_EMIT savedRunsChanged();
}

// Sets stopping and the stopping status even when no task is held. A held task is only asked to
// stop and is not waited for here.
void AppModel::stop() {
    checkThread();
    State& s = *state_;
    assign(s.stopping, true, &AppModel::stoppingChanged);
    assign(s.status, std::string(stoppingStatus), &AppModel::statusChanged);
    if (s.task) {
        s.task->request_stop();
    }
}

// Resumes the saved run for the current work folder when RunStore still has it. Otherwise,
// including when no work folder is set, runGoneText becomes the run error.
void AppModel::retry() {
    checkThread();
    State& s = *state_;
    if (s.work) {
        if (const auto run = RunStore::saved(*s.work)) {
            resume(*run);
            return;
        }
    }
    assign(s.runError, std::optional<std::string>{runGoneText}, &AppModel::runErrorChanged);
}

void AppModel::notify(const std::string& title, const std::string& body) {
    state_->services.notifier.notify(title, body);
}

}  // namespace OrvelinFineTune
