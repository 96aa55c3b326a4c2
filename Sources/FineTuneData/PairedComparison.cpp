/*
 * Compares a base model with a candidate model on clips matched by Unicode-normalized id. It
 * computes both word error rates on the matched clips only, then runs a paired bootstrap. Each
 * round draws the pairs with replacement from a seeded generator and records the error-rate
 * difference. The sorted differences give the 2.5th and 97.5th percentile bounds.
 */
#include "FineTuneData/PairedComparison.hpp"

#include "FineTuneData/SeededRandom.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace FineTuneData {
namespace {

// One matched clip: its reference word count and each model's error count, the only values a
// bootstrap round needs.
struct Pair {
    std::int64_t referenceWords;
    std::int64_t baseErrors;
    std::int64_t candidateErrors;
};

}  // namespace

std::optional<PairedComparison> PairedComparison::compare(const std::vector<ScoredClip>& base,
                                                          const std::vector<ScoredClip>& candidate,
                                                          std::int64_t iterations, std::uint64_t seed) {
    // With one iteration, `highEnd` below would be 0 and `highEnd - 1` would not be an index.
    if (iterations < 2) {
        return std::nullopt;
    }
    // Ids are keyed in NFC, so the same name in composed and decomposed form still matches.
    std::unordered_map<std::string, const ScoredClip*> byId;
    for (const auto& clip : candidate) {
        // `emplace` leaves an existing key alone, so the first candidate clip with a given id
        // wins. Base clips that share an id each pair with that same candidate.
        byId.emplace(Platform::Unicode::nfc(clip.id), &clip);
    }

    std::vector<ScoredClip> baseSide;
    std::vector<ScoredClip> candidateSide;
    std::vector<Pair> pairs;
    for (const auto& clip : base) {
        const auto it = byId.find(Platform::Unicode::nfc(clip.id));
        // Clips with no reference words can't add to an error rate and would only dilute the
        // resampling, so they are skipped.
        if (it == byId.end() || clip.referenceWords <= 0) {
            continue;
        }
        baseSide.push_back(clip);
        candidateSide.push_back(*it->second);
        pairs.push_back({clip.referenceWords, clip.errors, it->second->errors});
    }
    if (pairs.empty()) {
        return std::nullopt;
    }
    // Both rates are taken over the paired clips only, so clips present on one side alone never
    // shift `difference`.
    const auto baseWER = wer(baseSide);
    const auto candidateWER = wer(candidateSide);
    if (!baseWER || !candidateWER) {
        return std::nullopt;
    }

    // `n` draws per round, each picking a pair index at random with replacement, so a pair can
    // appear several times in a round or not at all.
    const auto n = static_cast<std::uint64_t>(pairs.size());
    SeededRandom random(seed);
    std::vector<double> differences;
    differences.reserve(static_cast<std::size_t>(iterations));
    for (std::int64_t r = 0; r < iterations; ++r) {
        std::int64_t reference = 0;
        std::int64_t baseErrors = 0;
        std::int64_t candidateErrors = 0;
        for (std::uint64_t k = 0; k < n; ++k) {
            const Pair& pair = pairs[random.next() % n];
            reference += pair.referenceWords;
            baseErrors += pair.baseErrors;
            candidateErrors += pair.candidateErrors;
        }
        // Pooled over the round, not averaged per clip. With 200 reference words, 20 base errors
        // and 14 candidate errors the difference is -6 × 100 / 200 = -3 points. The `max` guards
        // against dividing by zero.
        differences.push_back(static_cast<double>(candidateErrors - baseErrors) * 100.0 /
                              static_cast<double>(std::max<std::int64_t>(reference, 1)));
    }
    std::sort(differences.begin(), differences.end());

    const auto count = static_cast<double>(iterations);
    // For 1000 iterations, `lowIndex` is 25 and `highEnd` is 975, so `high` reads
    // `differences[974]`. With 2 iterations both bounds read `differences[0]`.
    const auto lowIndex = static_cast<std::size_t>(count * 0.025);
    const auto highEnd = static_cast<std::size_t>(count * 0.975);

    PairedComparison result;
    result.clips = static_cast<std::int64_t>(pairs.size());
    result.baseWER = *baseWER;
    result.candidateWER = *candidateWER;
    result.difference = *candidateWER - *baseWER;
    result.low = differences[lowIndex];
    // `highEnd - 1` is at least 0 because `iterations >= 2` makes `count * 0.975` at least 1.95.
    result.high = differences[highEnd - 1];
    return result;
}

void to_json(nlohmann::json& json, const PairedComparison& c) {
    json = nlohmann::json{{"clips", c.clips}, {"baseWER", c.baseWER}, {"candidateWER", c.candidateWER},
                          {"difference", c.difference}, {"low", c.low}, {"high", c.high}};
}

void from_json(const nlohmann::json& json, PairedComparison& c) {
    namespace Json = Platform::Json;
    c.clips = Json::requiredInt(json, "clips");
    c.baseWER = Json::requiredDouble(json, "baseWER");
    c.candidateWER = Json::requiredDouble(json, "candidateWER");
    c.difference = Json::requiredDouble(json, "difference");
    c.low = Json::requiredDouble(json, "low");
    c.high = Json::requiredDouble(json, "high");
}

}  // namespace FineTuneData
