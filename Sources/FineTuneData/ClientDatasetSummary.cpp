/*
 * Converts a dataset summary to and from JSON through nlohmann::json's to_json and from_json
 * hooks, so `json = summary` and `json.get<Summary>()` use them. Writing puts each field under its
 * own key. Reading parses into a fresh Summary and assigns it only after every key has checked
 * out, so a throw leaves the caller's summary as it was.
 */
#include "FineTuneData/ClientDatasetSummary.hpp"

#include "Platform/Json.hpp"

#include <nlohmann/json.hpp>

namespace FineTuneData {

void to_json(nlohmann::json& json, const ClientDataset::Summary& summary) {
    json = nlohmann::json::object();
    json["recordings"] = summary.recordings;
    // An absent optional writes no key rather than null, and optionalInt then reads it back as
    // empty, so a write and read give an equal summary.
    if (summary.skippedRecordings) {
        json["skippedRecordings"] = *summary.skippedRecordings;
    }
    json["clientClips"] = summary.clientClips;
    json["clientHours"] = summary.clientHours;
    json["alignedWords"] = summary.alignedWords;
    json["transcriptWords"] = summary.transcriptWords;
    json["trainClips"] = summary.trainClips;
    json["trainHours"] = summary.trainHours;
    json["heldOutClips"] = summary.heldOutClips;
    json["heldOutHours"] = summary.heldOutHours;
    json["mixClips"] = summary.mixClips;
    json["silentTrainClips"] = summary.silentTrainClips;
    json["silenceTestClips"] = summary.silenceTestClips;
    json["notes"] = summary.notes;
}

void from_json(const nlohmann::json& json, ClientDataset::Summary& summary) {
    using namespace Platform::Json;
    // Filled in locally first because any of the required readers may throw Platform::JsonError
    // midway; the target is assigned only at the end.
    ClientDataset::Summary read;
    read.recordings = requiredInt(json, "recordings");
    read.skippedRecordings = optionalInt(json, "skippedRecordings");
    read.clientClips = requiredInt(json, "clientClips");
    read.clientHours = requiredDouble(json, "clientHours");
    read.alignedWords = requiredInt(json, "alignedWords");
    read.transcriptWords = requiredInt(json, "transcriptWords");
    read.trainClips = requiredInt(json, "trainClips");
    read.trainHours = requiredDouble(json, "trainHours");
    read.heldOutClips = requiredInt(json, "heldOutClips");
    read.heldOutHours = requiredDouble(json, "heldOutHours");
    read.mixClips = requiredInt(json, "mixClips");
    read.silentTrainClips = requiredInt(json, "silentTrainClips");
    read.silenceTestClips = requiredInt(json, "silenceTestClips");
    // The notes list is checked by hand. A value that is not an array, or any entry that is not a
    // string, throws the same message. An empty array gives empty notes.
    const nlohmann::json& notes = member(json, "notes");
    if (!notes.is_array()) {
        throw Platform::JsonError("The value of \"notes\" must be a list of texts.");
    }
    for (const nlohmann::json& note : notes) {
        if (!note.is_string()) {
            throw Platform::JsonError("The value of \"notes\" must be a list of texts.");
        }
        read.notes.push_back(note.get<std::string>());
    }
    summary = std::move(read);
}

}  // namespace FineTuneData
