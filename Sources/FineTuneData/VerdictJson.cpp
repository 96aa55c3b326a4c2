// JSON form of the verdict and its parts, as stored inside run configurations and run reports.
#include "FineTuneData/Verdict.hpp"
#include "Platform/Json.hpp"

namespace FineTuneData {
namespace {

namespace Json = Platform::Json;
using nlohmann::json;

// A comparison key that may be missing; null reads as missing too.
std::optional<PairedComparison> optionalComparison(const json& object, const char* key) {
    // nlohmann's find returns end() when `object` is not an object, so that case also reads as
    // missing. A present, non-null value goes through get, so a malformed comparison makes the
    // whole read fail instead of quietly becoming empty.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return std::nullopt;
    }
    return it->get<PairedComparison>();
}

// An empty list is accepted and gives no texts. The first entry that is not a text ends the read,
// so a partly read list is never returned.
std::vector<std::string> requiredStrings(const json& object, const char* key) {
    const json& list = Json::member(object, key);
    if (!list.is_array()) {
        throw Platform::JsonError(std::string("The value of \"") + key + "\" must be a list of texts.");
    }
    std::vector<std::string> texts;
    for (const auto& item : list) {
        if (!item.is_string()) {
            throw Platform::JsonError(std::string("Every entry of \"") + key + "\" must be a text.");
        }
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

}  // namespace

// All five fields are always written, so rules written here read back unchanged through the
// tolerant from_json below.
void to_json(json& out, const Verdict::Rules& rules) {
    out = json{{"requireSignificantGain", rules.requireSignificantGain},
               {"maxGuardRise", rules.maxGuardRise},
               {"maxSilenceRise", rules.maxSilenceRise},
               {"maxDroppedRise", rules.maxDroppedRise},
               {"judgesDigitClips", rules.judgesDigitClips}};
}

// Tolerant so that rules stored before a field existed still read, with that field's default.
void from_json(const json& in, Verdict::Rules& rules) {
    const Verdict::Rules defaults;
    Verdict::Rules read;
    read.requireSignificantGain =
        Json::optionalBool(in, "requireSignificantGain").value_or(defaults.requireSignificantGain);
    read.maxGuardRise = Json::optionalDouble(in, "maxGuardRise").value_or(defaults.maxGuardRise);
    read.maxSilenceRise = Json::optionalDouble(in, "maxSilenceRise").value_or(defaults.maxSilenceRise);
    read.maxDroppedRise = Json::optionalDouble(in, "maxDroppedRise").value_or(defaults.maxDroppedRise);
    read.judgesDigitClips = Json::optionalBool(in, "judgesDigitClips").value_or(defaults.judgesDigitClips);
    // Assigning only at the end leaves `rules` as it was if any of the reads above throws.
    rules = read;
}

void to_json(json& out, const Verdict::Silence& silence) {
    out = json{{"clips", silence.clips}, {"base", silence.base},           {"candidate", silence.candidate},
               {"music", silence.music}, {"baseMusic", silence.baseMusic}, {"candidateMusic", silence.candidateMusic}};
}

// Unlike Rules, every Silence field is read with a required reader. Filling a local and assigning
// it at the end keeps `silence` unchanged when any read throws.
void from_json(const json& in, Verdict::Silence& silence) {
    Verdict::Silence read;
    read.clips = Json::requiredInt(in, "clips");
    read.base = Json::requiredDouble(in, "base");
    read.candidate = Json::requiredDouble(in, "candidate");
    read.music = Json::requiredInt(in, "music");
    read.baseMusic = Json::requiredDouble(in, "baseMusic");
    read.candidateMusic = Json::requiredDouble(in, "candidateMusic");
    silence = read;
}

void to_json(json& out, const Verdict& verdict) {
    out = json{{"accepted", verdict.accepted},
               {"reasons", verdict.reasons},
               {"clientDigitClips", verdict.clientDigitClips},
               {"brokenBase", verdict.brokenBase},
               {"brokenCandidate", verdict.brokenCandidate},
               {"droppedBase", verdict.droppedBase},
               {"droppedCandidate", verdict.droppedCandidate},
               {"rules", verdict.rules}};
    // The optional parts are written only when set, so a verdict without them has no such keys
    // rather than nulls. from_json treats absent and null the same way.
    if (verdict.client) {
        out["client"] = *verdict.client;
    }
    if (verdict.clientAll) {
        out["clientAll"] = *verdict.clientAll;
    }
    if (verdict.guardSet) {
        out["guardSet"] = *verdict.guardSet;
    }
    if (verdict.silence) {
        out["silence"] = *verdict.silence;
    }
}

void from_json(const json& in, Verdict& verdict) {
    Verdict read;
    read.accepted = Json::requiredBool(in, "accepted");
    read.reasons = requiredStrings(in, "reasons");
    read.clientDigitClips = Json::requiredInt(in, "clientDigitClips");
    read.brokenBase = Json::requiredInt(in, "brokenBase");
    read.brokenCandidate = Json::requiredInt(in, "brokenCandidate");
    read.droppedBase = Json::requiredDouble(in, "droppedBase");
    read.droppedCandidate = Json::requiredDouble(in, "droppedCandidate");
    // The "rules" member is read through Json::member, while the fields inside it are read
    // tolerantly by the Rules from_json.
    read.rules = Json::member(in, "rules").get<Verdict::Rules>();
    read.client = optionalComparison(in, "client");
    read.clientAll = optionalComparison(in, "clientAll");
    read.guardSet = optionalComparison(in, "guardSet");
    // An absent or null "silence" leaves read.silence empty, the same way optionalComparison
    // treats the comparison keys.
    const auto silence = in.find("silence");
    if (silence != in.end() && !silence->is_null()) {
        // Not get<Verdict::Silence>(): clang decides whether the nested type can be default-built while
        // Verdict, whose std::optional member names it, is still incomplete, and keeps the answer "no".
        Verdict::Silence value;
        from_json(*silence, value);
        read.silence = value;
    }
    // `verdict` changes only after every field has been read, so a throw anywhere above leaves the
    // caller's object untouched.
    verdict = std::move(read);
}

}  // namespace FineTuneData
