/*
 * Classifies the recordings found in an input and derives the totals and problems the survey
 * reports. usable, withoutTranscript, unreadable and withInvalidName are filters over the same
 * list. distinct drops copies among the usable recordings, and hours, suggestedProof and problems
 * build on it. Every accessor recomputes from `recordings`, so a survey is a plain value that
 * round-trips through JSON.
 */
#include "FineTuneData/InputSurvey.hpp"

#include "FineTuneData/ClientDataset.hpp"
#include "Platform/Json.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <string>
#include <unordered_map>

namespace FineTuneData {
namespace {

template <typename Keep>
std::vector<SourceRecording> filtered(const std::vector<SourceRecording>& recordings, Keep keep) {
    std::vector<SourceRecording> kept;
    std::copy_if(recordings.begin(), recordings.end(), std::back_inserter(kept), keep);
    return kept;
}

// The session key of a recording name: the name without its last extension, "/" as "_", then its
// export note or else its session.
std::string sessionKey(const std::string& name) {
    // Example: "day1/Session 3.mp3" becomes "day1_Session 3" before the export note or the session
    // is taken from it.
    std::string stem = std::filesystem::path(name).replace_extension().string();
    std::replace(stem.begin(), stem.end(), '/', '_');
    if (auto note = ClientDataset::exportNote(stem)) {
        return *note;
    }
    return ClientDataset::session(stem);
}

}  // namespace

bool InputSurvey::Problem::blocksRun() const {
    return problemCase == Case::nothingReadable || problemCase == Case::tooLittleData ||
           problemCase == Case::nothingUsable;
}

InputSurvey InputSurvey::scan(const std::filesystem::path& input) {
    return InputSurvey{ClientDataset::sources(input)};
}

std::vector<SourceRecording> InputSurvey::usable() const {
    return filtered(recordings, [](const SourceRecording& r) {
        // Together with the three filters below, these conditions put each recording in exactly
        // one list: no transcript; an invalid name; no duration; or usable.
        return r.transcript && r.duration && ClientDataset::nameIsText(r.name);
    });
}

std::vector<SourceRecording> InputSurvey::withoutTranscript() const {
    return filtered(recordings, [](const SourceRecording& r) { return !r.transcript; });
}

std::vector<SourceRecording> InputSurvey::unreadable() const {
    return filtered(recordings, [](const SourceRecording& r) {
        return r.transcript && !r.duration && ClientDataset::nameIsText(r.name);
    });
}

std::vector<SourceRecording> InputSurvey::withInvalidName() const {
    return filtered(recordings,
                    [](const SourceRecording& r) { return r.transcript && !ClientDataset::nameIsText(r.name); });
}

std::vector<SourceRecording> InputSurvey::distinct() const {
    std::vector<SourceRecording> kept;
    std::unordered_map<std::string, std::vector<std::size_t>> byFingerprint;
    for (SourceRecording& recording : usable()) {
        // Manifest entries and recordings without a fingerprint are never treated as copies.
        if (recording.transcript == SourceRecording::Transcript::manifest || !recording.fingerprint) {
            kept.push_back(std::move(recording));
            continue;
        }
        // Fingerprints only group candidates. isCopy against each kept recording of the group
        // decides, so recordings that share a fingerprint but are not copies are all kept.
        std::vector<std::size_t>& same = byFingerprint[*recording.fingerprint];
        const bool copy = std::any_of(same.begin(), same.end(),
                                      [&](std::size_t index) { return kept[index].isCopy(recording); });
        if (!copy) {
            same.push_back(kept.size());
            kept.push_back(std::move(recording));
        }
    }
    return kept;
}

double InputSurvey::hours() const {
    double seconds = 0;
    for (const SourceRecording& recording : distinct()) {
        // Each distinct recording passed the usable filter, which requires a duration.
        seconds += *recording.duration;
    }
    return seconds / 3600;
}

std::int64_t InputSurvey::needsAlignment() const {
    const auto all = usable();
    return std::count_if(all.begin(), all.end(), [](const SourceRecording& r) {
        return r.transcript == SourceRecording::Transcript::longText;
    });
}

RunPreferences::Proof InputSurvey::suggestedProof() const {
    // The same five-hour line separates littleData from enough data in problems.
    return hours() < 5 ? RunPreferences::Proof::lenient : RunPreferences::Proof::strict;
}

std::vector<InputSurvey::Problem> InputSurvey::problems() const {
    using Case = Problem::Case;
    std::vector<Problem> found;
    const auto usableRecordings = usable();
    const auto unreadableCount = static_cast<std::int64_t>(unreadable().size());
    if (!usableRecordings.empty()) {
        const double total = hours();
        // A third of an hour is 20 minutes: 0.25 h gives tooLittleData, 2 h gives littleData, and
        // 5 h or more gives neither.
        if (total < 1.0 / 3.0) {
            found.push_back({Case::tooLittleData, 0, total});
        } else if (total < 5) {
            found.push_back({Case::littleData, 0, total});
        }
        std::set<std::string> sessions;
        for (const SourceRecording& recording : distinct()) {
            sessions.insert(sessionKey(recording.name));
        }
        // Only the first usable recording's transcript kind is checked to exempt manifest inputs.
        if (sessions.size() == 1 && usableRecordings.front().transcript != SourceRecording::Transcript::manifest) {
            found.push_back({Case::singleRecording, 0, 0});
        }
    } else if (unreadableCount != 0) {
        found.push_back({Case::nothingReadable, unreadableCount, 0});
    } else {
        found.push_back({Case::nothingUsable, 0, 0});
    }
    if (const auto without = static_cast<std::int64_t>(withoutTranscript().size()); without != 0) {
        found.push_back({Case::withoutTranscript, without, 0});
    }
    if (!usableRecordings.empty() && unreadableCount != 0) {
        found.push_back({Case::unreadable, unreadableCount, 0});
    }
    if (const auto invalid = static_cast<std::int64_t>(withInvalidName().size()); invalid != 0) {
        found.push_back({Case::invalidNames, invalid, 0});
    }
    return found;
}

void to_json(nlohmann::json& json, const InputSurvey& survey) {
    json = nlohmann::json::object();
    json["recordings"] = survey.recordings;
}

void from_json(const nlohmann::json& json, InputSurvey& survey) {
    const nlohmann::json& list = Platform::Json::member(json, "recordings");
    // The list is read into a fresh survey before the assignment, so a bad item leaves the target
    // unchanged.
    if (!list.is_array()) {
        throw Platform::JsonError("The value of \"recordings\" must be a list.");
    }
    InputSurvey read;
    for (const nlohmann::json& item : list) {
        read.recordings.push_back(item.get<SourceRecording>());
    }
    survey = std::move(read);
}

}  // namespace FineTuneData
