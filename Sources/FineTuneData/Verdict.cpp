/*
 * Compares base and candidate scored clips on three sets and turns the results into an accept
 * decision. The client held-out clips are compared twice, with and without the ids flagged as
 * digit clips, and the guard set once. The silence test set is split into music and the rest
 * before its hallucination rates are taken. Clip ids are matched after NFC normalisation
 * throughout. Each applicable rule check yields a pass flag and one sentence, and the candidate is
 * accepted only when all of them pass.
 */
#include "FineTuneData/Verdict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "Platform/Unicode.hpp"

namespace FineTuneData {
namespace {

// Clip ids match as Unicode text, so one id may reach us composed in one list and decomposed in another.
using IdSet = std::unordered_set<std::string>;

// A clip flagged in either list puts its id in the set, so it is removed from both lists; the set
// counts each normalised id once.
IdSet digitClipIds(const std::vector<ScoredClip>& base, const std::vector<ScoredClip>& candidate) {
    IdSet ids;
    for (const auto* list : {&base, &candidate}) {
        for (const auto& clip : *list) {
            if (clip.digits) {
                ids.insert(Platform::Unicode::nfc(clip.id));
            }
        }
    }
    return ids;
}

std::vector<ScoredClip> without(const std::vector<ScoredClip>& clips, const IdSet& ids) {
    std::vector<ScoredClip> kept;
    std::copy_if(clips.begin(), clips.end(), std::back_inserter(kept),
                 [&](const ScoredClip& clip) { return !ids.contains(Platform::Unicode::nfc(clip.id)); });
    return kept;
}

std::optional<PairedComparison> compared(const std::vector<ScoredClip>& base,
                                         const std::vector<ScoredClip>& candidate) {
    // Every comparison passes the same iteration count and seed. An absent result leaves the guard
    // checks out or, for the client, makes the client check fail.
    return PairedComparison::compare(base, candidate, Verdict::bootstrapIterations, Verdict::bootstrapSeed);
}

// Counted for display only; no check judges broken clips.
std::int64_t brokenCount(const std::vector<ScoredClip>& clips) {
    return std::count_if(clips.begin(), clips.end(), [](const ScoredClip& clip) { return clip.broken(); });
}

// The share of clips with reference words that got no text at all, times 100.
double droppedPercent(const std::vector<ScoredClip>& clips) {
    // Only clips with reference words count: 3 dropped of 200 such clips give 1.5; with none, the
    // rate is 0 rather than a division by zero.
    std::int64_t withSpeech = 0;
    std::int64_t dropped = 0;
    for (const auto& clip : clips) {
        if (clip.referenceWords > 0) {
            ++withSpeech;
            dropped += clip.dropped() ? 1 : 0;
        }
    }
    if (withSpeech == 0) {
        return 0;
    }
    return static_cast<double>(dropped) / static_cast<double>(withSpeech) * 100.0;
}

// 100 times the hallucinated clips divided by all clips; 0 for no clips.
double hallucinationPercent(const std::vector<ScoredClip>& clips) {
    if (clips.empty()) {
        return 0;
    }
    const auto hallucinated =
        std::count_if(clips.begin(), clips.end(), [](const ScoredClip& clip) { return clip.hallucinated(); });
    return 100.0 * static_cast<double>(hallucinated) / static_cast<double>(clips.size());
}

struct MusicSplit {
    std::vector<ScoredClip> music;
    std::vector<ScoredClip> rest;
};

MusicSplit splitMusic(const std::vector<ScoredClip>& clips,
                      const std::unordered_map<std::string, std::string>& kindsById) {
    MusicSplit split;
    for (const auto& clip : clips) {
        // An id missing from the kinds map counts as non-music.
        const auto kind = kindsById.find(Platform::Unicode::nfc(clip.id));
        const bool music = kind != kindsById.end() && kind->second == "music";
        (music ? split.music : split.rest).push_back(clip);
    }
    return split;
}

Verdict::Silence silenceRates(const std::vector<ScoredClip>& base, const std::vector<ScoredClip>& candidate,
                              const std::map<std::string, std::string>& kinds) {
    std::unordered_map<std::string, std::string> kindsById;
    for (const auto& [id, kind] : kinds) {
        // emplace keeps the first kind when two keys normalise to the same id, which is the first
        // in the map's key order.
        kindsById.emplace(Platform::Unicode::nfc(id), kind);
    }
    const MusicSplit baseSplit = splitMusic(base, kindsById);
    const MusicSplit candidateSplit = splitMusic(candidate, kindsById);

    Verdict::Silence silence;
    // Both clip counts come from the base list, while each list's rates use its own split.
    silence.clips = static_cast<std::int64_t>(baseSplit.rest.size());
    silence.base = hallucinationPercent(baseSplit.rest);
    silence.candidate = hallucinationPercent(candidateSplit.rest);
    silence.music = static_cast<std::int64_t>(baseSplit.music.size());
    silence.baseMusic = hallucinationPercent(baseSplit.music);
    silence.candidateMusic = hallucinationPercent(candidateSplit.music);
    return silence;
}

// Whether a rise breaks its limit. The rise is the difference of two rates, which can land a hair
// above a limit it meets exactly (1.10 - 0.60 is 0.5000000000000001); a margin far below the
// printed precision lets such a rise pass.
bool exceeds(double rise, double limit) {
    // With limit 0.5, a rise of 0.5000000000000001 passes, while 0.502 fails.
    constexpr double margin = 1e-9;  // percentage points
    return rise - limit > margin;
}

struct Check {
    bool passed;
    std::string reason;
};

Check clientCheck(const std::optional<PairedComparison>& judged, const Verdict::Rules& rules) {
    if (!judged) {
        return {false, "No client held-out clips to judge on."};
    }
    const std::string line =
        fmt::format("client WER {:.2f}% \u2192 {:.2f}% ({:+.2f} pt, 95% interval {:+.2f} to {:+.2f})", judged->baseWER,
                    judged->candidateWER, judged->difference, judged->low, judged->high);
    // A difference of exactly zero counts as no gain; only a negative one can pass.
    if (judged->difference >= 0) {
        return {false, "No gain: " + line + "."};
    }
    // When significance is required, the interval's upper end must also be below zero: a
    // difference of −1.2 with interval −2.0 to +0.3 fails here.
    if (rules.requireSignificantGain && judged->high >= 0) {
        return {false, "Gain not significant: " + line + ". More client data or a longer held-out set may settle it."};
    }
    return {true, "Gain: " + line + "."};
}

Check guardCheck(const PairedComparison& guard, const Verdict::Rules& rules) {
    const std::string line = fmt::format("general WER {:.2f}% \u2192 {:.2f}% ({:+.2f} pt)", guard.baseWER,
                                         guard.candidateWER, guard.difference);
    // Example: 8.00% → 8.60% is a +0.60 pt rise and fails the default 0.5 limit.
    if (exceeds(guard.difference, rules.maxGuardRise)) {
        return {false, fmt::format("General speech got worse: {}, more than {:.1f} pt.", line, rules.maxGuardRise)};
    }
    return {true, "General speech kept: " + line + "."};
}

Check droppedCheck(double droppedBase, double droppedCandidate, const Verdict::Rules& rules) {
    const std::string line =
        fmt::format("no text for {:.1f}% \u2192 {:.1f}% of general clips with speech", droppedBase, droppedCandidate);
    // The rise is candidate minus base: 1.5% → 2.6% is 1.1 pt and fails a 1.0 limit.
    if (exceeds(droppedCandidate - droppedBase, rules.maxDroppedRise)) {
        return {false, fmt::format("Speech dropped: {}, more than {:.1f} pt.", line, rules.maxDroppedRise)};
    }
    return {true, "Speech kept: " + line + "."};
}

Check silenceCheck(const Verdict::Silence& silence, const Verdict::Rules& rules) {
    const std::string line =
        fmt::format("text over silence and noise in {:.1f}% \u2192 {:.1f}% of clips", silence.base, silence.candidate);
    // Only the non-music rates are judged.
    if (exceeds(silence.candidate - silence.base, rules.maxSilenceRise)) {
        return {false, fmt::format("More hallucinations: {}, more than {:.0f} pt.", line, rules.maxSilenceRise)};
    }
    return {true, "Silence kept: " + line + "."};
}

}  // namespace

Verdict::Verdict(const std::vector<ScoredClip>& clientBase, const std::vector<ScoredClip>& clientCandidate,
                 const std::vector<ScoredClip>& guardBase, const std::vector<ScoredClip>& guardCandidate,
                 const std::vector<ScoredClip>& silenceBase, const std::vector<ScoredClip>& silenceCandidate,
                 const std::map<std::string, std::string>& kinds, const Rules& verdictRules)
    : rules(verdictRules) {
    // Digit ids come from both client lists, so the filtered comparison drops the same clips from
    // each side.
    const IdSet digitIds = digitClipIds(clientBase, clientCandidate);
    clientDigitClips = static_cast<std::int64_t>(digitIds.size());
    client = compared(without(clientBase, digitIds), without(clientCandidate, digitIds));
    clientAll = compared(clientBase, clientCandidate);
    brokenBase = brokenCount(clientBase);
    brokenCandidate = brokenCount(clientCandidate);
    guardSet = compared(guardBase, guardCandidate);
    // Dropped rates are computed even without a guard comparison, but they are judged only
    // alongside it.
    droppedBase = droppedPercent(guardBase);
    droppedCandidate = droppedPercent(guardCandidate);
    // With either silence list empty, silence stays absent and no silence check runs.
    if (!silenceBase.empty() && !silenceCandidate.empty()) {
        silence = silenceRates(silenceBase, silenceCandidate, kinds);
    }

    // Every applicable check runs, so the reasons show the whole picture even after a rejection.
    std::vector<Check> checks = {clientCheck(judgedClient(), rules)};
    // Checks are appended in a fixed order (client, guard, dropped, silence), which is also the
    // order of the reasons.
    if (guardSet) {
        checks.push_back(guardCheck(*guardSet, rules));
        checks.push_back(droppedCheck(droppedBase, droppedCandidate, rules));
    }
    if (silence) {
        checks.push_back(silenceCheck(*silence, rules));
    }
    // A failed client check, including the one for a missing client comparison, rejects the
    // candidate whatever the other checks say.
    accepted = std::all_of(checks.begin(), checks.end(), [](const Check& check) { return check.passed; });
    for (auto& check : checks) {
        reasons.push_back(std::move(check.reason));
    }
}

const std::optional<PairedComparison>& Verdict::judgedClient() const {
    // The conditional binds looser than ||, so clientAll is chosen when either condition holds.
    return rules.judgesDigitClips || !client ? clientAll : client;
}

}  // namespace FineTuneData
