/*
 * Builds per-clip scores either from stored counts or by scoring a hypothesis text against a
 * reference with the Scoring functions. It classifies a clip as broken, hallucinated or dropped
 * from its word counts alone, pools clips into a word error rate and maps a clip to and from a
 * five-key JSON object.
 */
#include "FineTuneData/ScoredClip.hpp"

#include "FineTuneData/Scoring.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

namespace FineTuneData {

ScoredClip::ScoredClip(std::string clipId, std::int64_t errorCount, std::int64_t referenceCount,
                       std::int64_t hypothesisCount, bool hasDigits)
    : id(std::move(clipId)),
      errors(errorCount),
      referenceWords(referenceCount),
      hypothesisWords(hypothesisCount),
      digits(hasDigits) {}

ScoredClip::ScoredClip(std::string clipId, std::string_view reference, std::string_view hypothesis)
    : id(std::move(clipId)) {
    const auto r = Scoring::normalizedWords(reference);
    const auto h = Scoring::normalizedWords(hypothesis);
    errors = Scoring::edits(r, h).distance;
    referenceWords = static_cast<std::int64_t>(r.size());
    hypothesisWords = static_cast<std::int64_t>(h.size());
    // Digits are looked for in the raw texts, before normalisation.
    digits = Scoring::containsDigits(reference) || Scoring::containsDigits(hypothesis);
}

bool ScoredClip::broken() const {
    // Clips under 8 reference words are never called broken. With 10 reference words, a hypothesis
    // of 5 or 15 words is broken and one of 6 to 14 words is not.
    if (referenceWords < 8) {
        return false;
    }
    const auto reference = static_cast<double>(referenceWords);
    const auto hypothesis = static_cast<double>(hypothesisWords);
    return hypothesis < reference * 0.6 || hypothesis > reference * 1.4;
}

bool ScoredClip::hallucinated() const {
    return referenceWords == 0 && hypothesisWords > 0;
}

bool ScoredClip::dropped() const {
    return referenceWords > 0 && hypothesisWords == 0;
}

bool ScoredClip::operator==(const ScoredClip& other) const {
    return errors == other.errors && referenceWords == other.referenceWords &&
           hypothesisWords == other.hypothesisWords && digits == other.digits &&
           Platform::Unicode::canonicallyEqual(id, other.id);
}

std::optional<double> wer(const std::vector<ScoredClip>& clips) {
    std::int64_t reference = 0;
    std::int64_t errors = 0;
    for (const auto& clip : clips) {
        reference += clip.referenceWords;
        errors += clip.errors;
    }
    // Errors and words are summed before dividing. For example, 2 errors in 4 words plus 0 errors
    // in 16 words give 2 × 100 / 20 = 10, not the per-clip mean of 25.
    if (reference == 0) {
        return std::nullopt;
    }
    return static_cast<double>(errors) * 100.0 / static_cast<double>(reference);
}

void to_json(nlohmann::json& json, const ScoredClip& clip) {
    json = nlohmann::json{{"id", clip.id},
                          {"errors", clip.errors},
                          {"referenceWords", clip.referenceWords},
                          {"hypothesisWords", clip.hypothesisWords},
                          {"digits", clip.digits}};
}

void from_json(const nlohmann::json& json, ScoredClip& clip) {
    namespace Json = Platform::Json;
    // All five values are read before the assignment, so a missing key throws and leaves clip as
    // it was.
    clip = ScoredClip(Json::requiredString(json, "id"), Json::requiredInt(json, "errors"),
                      Json::requiredInt(json, "referenceWords"), Json::requiredInt(json, "hypothesisWords"),
                      Json::requiredBool(json, "digits"));
}

}  // namespace FineTuneData
