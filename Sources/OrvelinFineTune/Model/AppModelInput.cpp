// Choosing the training input: following a link, refusing single files, unpacking an archive and
// surveying the content on a worker thread, and taking the result only while it is still wanted.
#include <algorithm>
#include <cctype>

#include "ClientFineTune/InputArchive.hpp"
#include "OrvelinFineTune/Model/AppModelState.hpp"
#include "OrvelinFineTune/Model/AppModelText.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Model/WorkerThreads.hpp"

namespace OrvelinFineTune {

namespace {

namespace fs = std::filesystem;

// The cast to unsigned char keeps tolower defined for bytes above 127, and lowercasing lets ".ZIP"
// match ".zip".
std::string lowerExtension(const fs::path& path) {
    std::string extension = path.extension().string();
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

// The place a symbolic link leads to; none for a dangling link. Anything else is itself.
std::optional<fs::path> resolved(const fs::path& given) {
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(given, error))) {
        return given;
    }
    // canonical follows the whole chain of links, and any failure along it is treated as a
    // dangling link.
    auto target = fs::canonical(given, error);
    if (error) {
        return std::nullopt;
    }
    return target;
}

}  // namespace

// `keepingPreferences` decides whether the suggested proof from a later scan overwrites the stored
// preference.
void AppModel::choose(const fs::path& url, bool keepingPreferences) {
    checkThread();
    State& s = *state_;
    const auto target = resolved(url);
    const bool brokenLink = !target.has_value();
    // A dangling link is kept as given, so the refusal message can name the link itself.
    const fs::path chosen = target.value_or(url);

    assign(s.replacedRun, std::optional<RunStore::SavedRun>{}, &AppModel::replacedRunChanged);
    assign(s.stoppedNotice, std::optional<std::string>{}, &AppModel::stoppedNoticeChanged);
    assign(s.heldOutError, std::optional<std::string>{}, &AppModel::heldOutErrorChanged);

    const auto previous = s.input;
    assign(s.input, std::optional{chosen}, &AppModel::inputChanged);
    // After a zip scan the previous input is the unpacked folder. It is removed unless the new
    // choice still uses it.
    if (previous) {
        if (const auto unpacked = RunStore::unpackedInput(previous->string())) {
            RunStore::removeIfUnused(*unpacked, chosen);
        }
    }
    assign(s.survey, std::optional<FineTuneData::InputSurvey>{}, &AppModel::surveyChanged);
    assign(s.inputError, std::optional<std::string>{}, &AppModel::inputErrorChanged);

    // A dangling link is there as a link even though nothing is behind it.
    std::error_code error;
    const bool exists = fs::exists(fs::symlink_status(chosen, error));
    const bool folder = fs::is_directory(chosen, error);
    const std::string extension = lowerExtension(chosen);
    // Only existing entries that are neither folders nor .zip or .jsonl files are refused here. A
    // path that does not exist goes on to the scan, and the scan's failure is shown through
    // applyScan.
    if (exists && !folder && extension != ".zip" && extension != ".jsonl") {
        assign(s.inputError,
               std::optional{brokenLink ? "Ярлык «" + AppModelText::lastComponent(url) +
                                              "» никуда не ведёт: подключите диск с записями или перетащите саму папку."
                                        : std::string(singleFileText)},
               &AppModel::inputErrorChanged);
        assign(s.scanning, false, &AppModel::scanningChanged);
        return;
    }

    assign(s.scanning, true, &AppModel::scanningChanged);
    // Only the latest choice may publish: an earlier scan of the same path could finish later
    // with an older view of the folder.
    const std::uint64_t generation = ++s.scanGeneration;
    // The survey function is copied so the worker calls its own copy instead of reaching into
    // state_ from another thread.
    auto survey = s.services.survey;
    s.services.workers.start(
        [this, mailbox = s.mailbox, survey, chosen, keepingPreferences, generation](std::stop_token) {
            ScanOutcome outcome;
            try {
                fs::path root = chosen;
                if (lowerExtension(chosen) == ".zip") {
                    root = ClientFineTune::InputArchive::unpack(chosen, RunStore::newInput(chosen));
                }
                auto found = survey(root);
                outcome.value = std::pair{std::move(root), std::move(found)};
            } catch (...) {
                outcome.value = std::current_exception();
            }
            mailbox->post([this, chosen, keepingPreferences, generation, outcome] {
                applyScan(chosen, keepingPreferences, generation, outcome);
            });
        });
}

// Drops the result when the input has changed or a newer scan has started. Otherwise it publishes
// the survey or the error and may start a run.
void AppModel::applyScan(const fs::path& chosen, bool keepingPreferences, std::uint64_t generation,
                         ScanOutcome outcome) {
    checkThread();
    State& s = *state_;
    if (s.input != chosen || generation != s.scanGeneration) {
        // A result nobody waits for: release what it unpacked, unless the current input uses it.
        if (const auto* found = std::get_if<std::pair<fs::path, FineTuneData::InputSurvey>>(&outcome.value)) {
            // When root equals chosen nothing was unpacked, so nothing is removed. An unpacked
            // folder is removed unless the current input still uses it.
            if (found->first != chosen) {
                if (const auto unpacked = RunStore::unpackedInput(found->first.string())) {
                    RunStore::removeIfUnused(*unpacked, s.input);
                }
            }
        }
        return;
    }
    assign(s.scanning, false, &AppModel::scanningChanged);
    if (auto* failure = std::get_if<std::exception_ptr>(&outcome.value)) {
        assign(s.inputError, std::optional{Texts::describe(*failure)}, &AppModel::inputErrorChanged);
        s.log.push_back("error: " + AppModelText::description(*failure));
        Q_EMIT logChanged();
    } else {
        auto& [root, survey] = std::get<std::pair<fs::path, FineTuneData::InputSurvey>>(outcome.value);
        // For an archive, the input switches from the .zip file to its unpacked folder.
        assign(s.input, std::optional{root}, &AppModel::inputChanged);
        // Read before the survey is moved into state.
        const auto suggested = survey.suggestedProof();
        assign(s.survey, std::optional{std::move(survey)}, &AppModel::surveyChanged);
        if (!keepingPreferences) {
            s.preferences.proof = suggested;
            Q_EMIT preferencesChanged();
        }
    }
    // After a failed scan the survey is still empty from choose, so canContinue refuses and no run
    // starts.
    if (s.services.settings.start() && canContinue() && !running()) {
        start();
    }
}

// False while scanning or before any survey exists; otherwise true unless some survey problem
// blocks the run.
bool AppModel::canContinue() const {
    checkThread();
    const State& s = *state_;
    if (!s.survey || s.scanning) {
        return false;
    }
    return std::ranges::none_of(s.survey->problems(), [](const auto& problem) { return problem.blocksRun(); });
}

}  // namespace OrvelinFineTune
