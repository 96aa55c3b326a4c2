// Saved runs: showing a finished run's report, packing it afterwards when it was accepted without
// a package, removing leftover intermediates, and deleting a run.
#include "ClientFineTune/FineTunePipeline.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/AppModelText.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"

namespace OrvelinFineTune {

namespace {

namespace fs = std::filesystem;

// Intermediates an earlier clean-up of the run folder did not finish removing.
bool hasLeftovers(const fs::path& folder) {
    // Looks for the three intermediate names, including links through symlink_status, and for
    // hidden entries containing ".partial". A folder that cannot be listed ends the loop and
    // reports none.
    std::error_code error;
    for (const char* name : {"data", "checkpoint", "base-runtime"}) {
        if (fs::exists(fs::symlink_status(folder / name, error))) {
            return true;
        }
    }
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.starts_with('.') && name.find(".partial") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Purely lexical: "/a/./b" equals "/a/b", but a link and its target do not compare equal.
bool sameFolder(const fs::path& first, const fs::path& second) {
    return first.lexically_normal() == second.lexically_normal();
}

}  // namespace

// If report.json cannot be read, a saved-run error is shown and the screen and work folder stay as
// they were. On success the run becomes the shown work on the result screen, and then either
// packing starts in the background or leftovers are removed.
void AppModel::openReport(const RunStore::SavedRun& run) {
    checkThread();
    State& s = *state_;
    s.replacedRun.reset();
    Q_EMIT replacedRunChanged();
    ClientFineTune::PipelineReport report;
    try {
        report = ClientFineTune::PipelineReport::read(run.folder / "report.json");
    } catch (...) {
        assign(s.savedRunError,
               std::optional{"Итог запуска " + AppModelText::lastComponent(run.folder) +
                             " не читается: файл отчёта повреждён."},
               &AppModel::savedRunErrorChanged);
        return;
    }
    assign(s.savedRunError, std::optional<std::string>{}, &AppModel::savedRunErrorChanged);
    assign(s.packingError, std::optional<std::string>{}, &AppModel::packingErrorChanged);
    assign(s.work, std::optional{run.folder}, &AppModel::workChanged);
    s.report = report;
    Q_EMIT reportChanged();
    assign(s.screen, Screen::result, &AppModel::screenChanged);
    // Only used when no packing starts; the packing path removes intermediates itself after a
    // successful pack.
    const bool leftovers = hasLeftovers(run.folder);

    std::error_code error;
    // Packing starts only for an accepted report that has no package yet and whose runtime path
    // still exists.
    if (report.verdict.accepted && !report.package && fs::exists(fs::symlink_status(report.runtime, error))) {
        // Reopening a report while its packing is under way starts no second packing for the same
        // folder.
        if (s.packingFolders.contains(run.folder)) {
            return;
        }
        s.packingFolders.insert(run.folder);
        Q_EMIT packingFoldersChanged();
        // The package and the rewritten reports belong in the folder being shown, wherever the
        // configuration says the run once lay.
        auto configuration = run.configuration;
        configuration.work = run.folder.string();
        // `pack` is copied from the pipeline service into the worker. Intermediates are removed
        // only after a successful pack, and the outcome is posted back to applyPacking.
        s.services.workers.start([this, mailbox = s.mailbox, pack = s.services.pipeline.pack, configuration, report,
                                  folder = run.folder](std::stop_token) {
            PackOutcome outcome;
            try {
                auto packed = pack(configuration, report);
                ClientFineTune::FineTunePipeline::removeIntermediates(folder, packed);
                outcome.value = std::move(packed);
            } catch (...) {
                outcome.value = std::current_exception();
            }
            mailbox->post([this, folder, outcome] { applyPacking(folder, outcome); });
        });
        return;
    }
    if (leftovers) {
        // This clean-up runs in the background, and no result is posted back.
        s.services.workers.start([folder = run.folder, report](std::stop_token) {
            ClientFineTune::FineTunePipeline::removeIntermediates(folder, report);
        });
    }
}

// Clears the folder's packing mark first. A packed report replaces the shown one only if that
// folder is still shown and its report has no package yet. Errors are always logged but are shown
// only for the displayed folder.
void AppModel::applyPacking(const fs::path& folder, PackOutcome outcome) {
    checkThread();
    State& s = *state_;
    s.packingFolders.erase(folder);
    Q_EMIT packingFoldersChanged();
    const bool shown = s.work && *s.work == folder;
    if (auto* packed = std::get_if<ClientFineTune::PipelineReport>(&outcome.value)) {
        if (shown && (!s.report || !s.report->package)) {
            s.report = std::move(*packed);
            Q_EMIT reportChanged();
        }
        return;
    }
    const auto& error = std::get<std::exception_ptr>(outcome.value);
    s.log.push_back("packing " + AppModelText::lastComponent(folder) + ": " + AppModelText::description(error));
    Q_EMIT logChanged();
    if (shown) {
        assign(s.packingError, std::optional{Texts::describe(error)}, &AppModel::packingErrorChanged);
    }
}

// Deletes through RunStore, passing the current input along with the run. The stopped notice is
// cleared when it belongs to the deleted run, either as the shown work or as that run's refusal
// notice. The saved-run list is reread whether or not the deletion succeeded.
void AppModel::deleteRun(const RunStore::SavedRun& run) {
    checkThread();
    State& s = *state_;
    try {
        RunStore::deleteRun(run, s.input);
        assign(s.savedRunError, std::optional<std::string>{}, &AppModel::savedRunErrorChanged);
        if (s.work && sameFolder(*s.work, run.folder)) {
            assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
        } else if (s.refusal && sameFolder(s.refusal->run, run.folder) && s.stoppedNotice == s.refusal->notice) {
            assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
        }
    } catch (...) {
        assign(s.savedRunError,
               std::optional{"Не удалось удалить запуск: " + Texts::describe(std::current_exception())},
               &AppModel::savedRunErrorChanged);
    }
    s.savedRuns = RunStore::saved();
    Q_EMIT savedRunsChanged();
}

}  // namespace OrvelinFineTune
