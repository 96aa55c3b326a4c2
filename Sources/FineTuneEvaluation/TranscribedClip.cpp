/*
 * Converts a clip result to and from one JSON line of the result file; line and decode go through
 * to_json and from_json, and scored hands the reference and hypothesis to scoring.
 */
#include <FineTuneEvaluation/TranscribedClip.hpp>

#include <Platform/Json.hpp>

namespace FineTuneEvaluation {

// The error is not passed on, so a failed clip scores with its empty hypothesis.
FineTuneData::ScoredClip TranscribedClip::scored() const {
    return FineTuneData::ScoredClip(sampleID, reference, hypothesis);
}

std::string TranscribedClip::line() const {
    // In the dump below, indent -1 gives one compact line, ensure_ascii false keeps non-ASCII text
    // as UTF-8, and invalid UTF-8 is replaced instead of throwing, so a bad byte cannot stop the
    // line from being made.
    nlohmann::json json = *this;
    // Result lines are split at line feeds only, so nothing beyond what JSON requires is escaped.
    return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<TranscribedClip> TranscribedClip::decode(std::string_view line) {
    // Both parse errors and missing or wrongly typed keys become no value instead of an exception.
    try {
        return Platform::Json::parse(line).get<TranscribedClip>();
    } catch (const Platform::JsonError&) {
        return std::nullopt;
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

void to_json(nlohmann::json& json, const TranscribedClip& clip) {
    json = nlohmann::json::object();
    json["sampleID"] = clip.sampleID;
    json["reference"] = clip.reference;
    json["hypothesis"] = clip.hypothesis;
    json["split"] = clip.split;
    // An absent error writes no key at all, rather than a null.
    if (clip.error) {
        json["error"] = *clip.error;
    }
}

void from_json(const nlohmann::json& json, TranscribedClip& clip) {
    clip.sampleID = Platform::Json::requiredString(json, "sampleID");
    clip.reference = Platform::Json::requiredString(json, "reference");
    clip.hypothesis = Platform::Json::requiredString(json, "hypothesis");
    clip.split = Platform::Json::requiredString(json, "split");
    clip.error = Platform::Json::optionalString(json, "error");
}

}  // namespace FineTuneEvaluation
