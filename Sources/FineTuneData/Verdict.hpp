// The accept decision on a tuned model: base against candidate on the client's held-out clips,
// on general speech (the guard set) and on silence and noise, judged by fixed rules. Every check
// that runs leaves one English sentence in `reasons`, and every number it judged by is kept so
// that reports and the result screen can show them.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "FineTuneData/PairedComparison.hpp"
#include "FineTuneData/ScoredClip.hpp"

namespace FineTuneData {

struct Verdict {
    // The acceptance rules of a run. Rise limits are in percentage points: word-error-rate
    // points for the guard set, points of the per-cent rates for dropped speech and silence. A
    // rise equal to its limit passes, also when rounding puts it up to 1e-9 points above.
    struct Rules {
        // The 95 % interval's upper bound of the client difference must be below 0.
        bool requireSignificantGain = true;
        // Largest allowed rise of the guard-set word error rate.
        double maxGuardRise = 0.5;
        // Largest allowed rise of the share of silence and noise clips that get text.
        double maxSilenceRise = 2.0;
        // Largest allowed rise of the share of guard clips with speech that get no text.
        double maxDroppedRise = 1.0;
        // Judge the client comparison over all client clips, digit clips included.
        bool judgesDigitClips = false;

        bool operator==(const Rules&) const = default;
    };

    // Per-cent rates of clips that got text on the silence test set, split into music and the
    // rest (silence and noise). Music rates are shown but never judged.
    struct Silence {
        std::int64_t clips = 0;     // non-music clips of the base list
        double base = 0;            // per cent of those with text from the base model
        double candidate = 0;       // per cent of the candidate list's non-music clips with text
        std::int64_t music = 0;     // music clips of the base list
        double baseMusic = 0;       // per cent of the base list's music clips with text
        double candidateMusic = 0;  // per cent of the candidate list's music clips with text

        bool operator==(const Silence&) const = default;
    };

    // Every comparison of a verdict uses this bootstrap.
    static constexpr std::int64_t bootstrapIterations = 2000;
    static constexpr std::uint64_t bootstrapSeed = 20261109;

    bool accepted = false;                      // no check rejected the candidate
    std::vector<std::string> reasons;           // one sentence per check that ran, in check order
    std::optional<PairedComparison> client;     // client clips without digit clips
    std::optional<PairedComparison> clientAll;  // all client clips
    std::int64_t clientDigitClips = 0;          // distinct client clip ids flagged with digits
    std::int64_t brokenBase = 0;                // client clips whose base result is broken
    std::int64_t brokenCandidate = 0;           // client clips whose candidate result is broken
    std::optional<PairedComparison> guardSet;   // guard set of general speech
    double droppedBase = 0;                     // per cent of guard clips with speech that got no base text
    double droppedCandidate = 0;                // the same for the candidate
    std::optional<Silence> silence;             // absent unless both silence lists have clips
    Rules rules;                                // the rules applied

    // An empty, rejected verdict; JSON reading fills it.
    Verdict() = default;

    // Scores base against candidate on the three clip sets and applies `rules`. `kinds` maps a
    // silence test clip id to its kind; only the exact kind "music" counts as music. Clip ids
    // match under canonical equivalence. Pure computation; never throws on any input.
    Verdict(const std::vector<ScoredClip>& clientBase, const std::vector<ScoredClip>& clientCandidate,
            const std::vector<ScoredClip>& guardBase, const std::vector<ScoredClip>& guardCandidate,
            const std::vector<ScoredClip>& silenceBase, const std::vector<ScoredClip>& silenceCandidate,
            const std::map<std::string, std::string>& kinds, const Rules& verdictRules);

    // The comparison the client check judged: `clientAll` when the rules judge digit clips or
    // when `client` is absent, otherwise `client`.
    const std::optional<PairedComparison>& judgedClient() const;

    bool operator==(const Verdict&) const = default;
};

// Rules: all five keys written. Reading is tolerant: a missing or null key takes its default,
// but a value of the wrong type throws Platform::JsonError.
void to_json(nlohmann::json& json, const Verdict::Rules& rules);
void from_json(const nlohmann::json& json, Verdict::Rules& rules);

// Silence: all six keys, written and required.
void to_json(nlohmann::json& json, const Verdict::Silence& silence);
void from_json(const nlohmann::json& json, Verdict::Silence& silence);

// Verdict: "client", "clientAll", "guardSet" and "silence" are left out when absent (and read as
// absent when missing or null); the other eight keys are written always and required when read.
// A missing required key or a value of the wrong type throws Platform::JsonError.
void to_json(nlohmann::json& json, const Verdict& verdict);
void from_json(const nlohmann::json& json, Verdict& verdict);

}  // namespace FineTuneData
