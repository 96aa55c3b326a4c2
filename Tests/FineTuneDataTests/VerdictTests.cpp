/*
 * Exercises Verdict, which judges a candidate recogniser against a base one over scored clips. It
 * runs a client comparison with a bootstrap interval, a guard comparison whose lists also give the
 * dropped-speech shares, and silence hallucination rates, each adding one reason sentence. The
 * constructor takes client, guard and silence lists for base and candidate, then a kind map and
 * rules. The small helpers choose error and word counts that make each expected percentage easy to
 * trace. Sentences are compared in full, which fixes their wording, rounding and order.
 */
#include <gtest/gtest.h>

#include "FineTuneData/Verdict.hpp"

using namespace FineTuneData;

namespace {

using Clips = std::vector<ScoredClip>;
using Kinds = std::map<std::string, std::string>;

// The arguments follow ScoredClip: id, errors, reference words, hypothesis words, and whether the
// clip is flagged as holding digits.
ScoredClip clip(const std::string& id, std::int64_t errors, std::int64_t reference, std::int64_t hypothesis,
                bool digits = false) {
    return ScoredClip(id, errors, reference, hypothesis, digits);
}

// `count` clips "<prefix>0"... with the same errors out of ten reference words each.
Clips uniform(const std::string& prefix, int count, std::int64_t errors) {
    Clips clips;
    for (int i = 0; i < count; ++i) {
        // With ten reference words each, the WER is errors × 10 %; for example, 2 errors gives
        // 20.00 %.
        clips.push_back(clip(prefix + std::to_string(i), errors, 10, 10));
    }
    return clips;
}

// Silence test clips "s0"... of which the first `withText` got text.
Clips silent(int count, int withText) {
    Clips clips;
    for (int i = 0; i < count; ++i) {
        // Silence clips have no reference words. A clip with text carries two hypothesis words
        // counted as two errors, so silent(50, 1) has text in 1 of 50 clips, 2.0 %.
        clips.push_back(clip("s" + std::to_string(i), i < withText ? 2 : 0, 0, i < withText ? 2 : 0));
    }
    return clips;
}

Verdict::Rules lenient() {
    Verdict::Rules rules;
    // Lets a gain whose interval reaches zero pass; the strict default rejects it.
    rules.requireSignificantGain = false;
    return rules;
}

Verdict clientOnly(const Clips& base, const Clips& candidate, const Verdict::Rules& rules = {}) {
    // Empty guard and silence lists mean no guard comparison and no silence rates, so the client
    // sentence is the only reason.
    return Verdict(base, candidate, {}, {}, {}, {}, {}, rules);
}

}  // namespace

TEST(Verdict, ClientCheckSentences) {
    // Pairs A (one error fewer) and B (unchanged): every resample lies between -10 and 0, and a
    // quarter of them are all B, so the high bound is exactly 0 whatever the seed.
    const Clips mixedBase = {clip("A", 1, 10, 10), clip("B", 0, 10, 10)};
    const Clips mixedCandidate = {clip("A", 0, 10, 10), clip("B", 0, 10, 10)};
    struct Case {
        const char* name;
        Clips base;
        Clips candidate;
        Verdict::Rules rules;
        bool accepted;
        std::string reason;
    };
    // WER pools errors over reference words. When every pair moves by the same amount, each
    // resample does too, so the interval collapses to one value. A zero difference is no gain even
    // when lenient. 1 of 800 words is 0.125 %, printed as 0.12, and 1 of 3 is 33.33 %.
    const Case cases[] = {
        {"no clips", {}, {}, {}, false, "No client held-out clips to judge on."},
        {"no pair with reference words",
         {clip("a", 0, 0, 3)},
         {clip("a", 0, 0, 0)},
         {},
         false,
         "No client held-out clips to judge on."},
        {"difference exactly zero", uniform("c", 3, 2), uniform("c", 3, 2), lenient(), false,
         "No gain: client WER 20.00% \u2192 20.00% (+0.00 pt, 95% interval +0.00 to +0.00)."},
        {"worse", uniform("c", 3, 1), uniform("c", 3, 2), lenient(), false,
         "No gain: client WER 10.00% \u2192 20.00% (+10.00 pt, 95% interval +10.00 to +10.00)."},
        {"significant gain",
         uniform("c", 4, 2),
         uniform("c", 4, 1),
         {},
         true,
         "Gain: client WER 20.00% \u2192 10.00% (-10.00 pt, 95% interval -10.00 to -10.00)."},
        {"high bound exactly zero, strict",
         mixedBase,
         mixedCandidate,
         {},
         false,
         "Gain not significant: client WER 5.00% \u2192 0.00% (-5.00 pt, 95% interval -10.00 to +0.00). "
         "More client data or a longer held-out set may settle it."},
        {"high bound exactly zero, lenient", mixedBase, mixedCandidate, lenient(), true,
         "Gain: client WER 5.00% \u2192 0.00% (-5.00 pt, 95% interval -10.00 to +0.00)."},
        {"a tie rounds to even like printf",
         {clip("a", 1, 800, 800)},
         {clip("a", 0, 800, 800)},
         lenient(),
         true,
         "Gain: client WER 0.12% \u2192 0.00% (-0.12 pt, 95% interval -0.12 to -0.12)."},
        {"thirds",
         {clip("a", 1, 3, 3)},
         {clip("a", 0, 3, 3)},
         lenient(),
         true,
         "Gain: client WER 33.33% \u2192 0.00% (-33.33 pt, 95% interval -33.33 to -33.33)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict = clientOnly(c.base, c.candidate, c.rules);
        EXPECT_EQ(verdict.accepted, c.accepted);
        EXPECT_EQ(verdict.reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(verdict.rules, c.rules);
    }
}

TEST(Verdict, ComparisonsUseTheFixedBootstrap) {
    Clips base;
    Clips candidate;
    for (int i = 0; i < 30; ++i) {
        // Every seventh base clip (i = 0, 7, 14, 21, 28) is flagged as digits, five in all; the
        // candidate side flags none.
        base.push_back(clip("c" + std::to_string(i), i % 4, 8 + i % 5, 9, i % 7 == 0));
        candidate.push_back(clip("c" + std::to_string(i), (i * 5) % 3, 8 + i % 5, 9));
    }
    const Clips guardBase = uniform("g", 5, 1);
    // g2 gains three errors and g4 loses one, so the guard pairs differ and their interval depends
    // on the resampling.
    Clips guardCandidate = uniform("g", 5, 1);
    guardCandidate[2].errors = 4;
    guardCandidate[4].errors = 0;

    const Verdict verdict(base, candidate, guardBase, guardCandidate, {}, {}, {}, {});
    const auto full = PairedComparison::compare(base, candidate, 2000, 20261109);
    ASSERT_TRUE(full);
    // The interval depends on the seed and the iteration count, so equality pins both.
    EXPECT_NE(full, PairedComparison::compare(base, candidate, 2000, 20261110));
    EXPECT_NE(full, PairedComparison::compare(base, candidate, 200, 20261109));
    EXPECT_EQ(verdict.clientAll, full);

    // The client comparison masks digit-flagged pairs, so its reference uses the 25 remaining
    // pairs.
    Clips baseWithoutDigits;
    Clips candidateWithoutDigits;
    for (int i = 0; i < 30; ++i) {
        if (i % 7 != 0) {
            baseWithoutDigits.push_back(base[static_cast<std::size_t>(i)]);
            candidateWithoutDigits.push_back(candidate[static_cast<std::size_t>(i)]);
        }
    }
    EXPECT_EQ(verdict.client, PairedComparison::compare(baseWithoutDigits, candidateWithoutDigits, 2000, 20261109));
    EXPECT_EQ(verdict.guardSet, PairedComparison::compare(guardBase, guardCandidate, 2000, 20261109));
    EXPECT_EQ(verdict.clientDigitClips, 5);
}

TEST(Verdict, DigitClipsLeaveTheJudgedComparisonUnlessJudged) {
    // Two clips improve; the digit clip, flagged only on the candidate side, gets much worse.
    const Clips base = {clip("a", 2, 10, 10), clip("d", 0, 10, 10), clip("b", 2, 10, 10)};
    const Clips candidate = {clip("a", 1, 10, 10), clip("d", 10, 10, 10, true), clip("b", 1, 10, 10)};

    // By default the digit pair d is masked, so the judged comparison pools a and b only: 4 of 20
    // errors becomes 2 of 20, 20 % → 10 %.
    const Verdict masked = clientOnly(base, candidate);
    ASSERT_TRUE(masked.client && masked.clientAll);
    EXPECT_EQ(masked.client->clips, 2);
    EXPECT_EQ(masked.clientAll->clips, 3);
    EXPECT_EQ(masked.clientDigitClips, 1);
    EXPECT_EQ(masked.judgedClient(), masked.client);
    EXPECT_TRUE(masked.accepted);
    EXPECT_EQ(masked.reasons.front(),
              "Gain: client WER 20.00% \u2192 10.00% (-10.00 pt, 95% interval -10.00 to -10.00).");

    Verdict::Rules judgeDigits;
    judgeDigits.judgesDigitClips = true;
    // With judgesDigitClips, all three pairs are judged: 4 of 30 → 12 of 30 is 13.33 % → 40.00 %,
    // so the candidate is rejected, while client itself is unchanged.
    const Verdict judged = clientOnly(base, candidate, judgeDigits);
    EXPECT_EQ(judged.client, masked.client);
    EXPECT_EQ(judged.judgedClient(), judged.clientAll);
    EXPECT_FALSE(judged.accepted);
    EXPECT_EQ(judged.reasons.front().rfind("No gain: client WER 13.33% \u2192 40.00% (+26.67 pt, 95% interval ", 0), 0u)
        << judged.reasons.front();
}

TEST(Verdict, OnlyDigitClipsJudgeAllClips) {
    // "e\u0301" and "\u00e9" are one id; flagged in both lists it still counts once.
    const Clips base = {clip("\u00e9", 2, 10, 10, true), clip("x", 2, 10, 10, true), clip("y", 2, 10, 10)};
    const Clips candidate = {clip("e\u0301", 1, 10, 10, true), clip("x", 1, 10, 10), clip("y", 1, 10, 10, true),
                             clip("z", 0, 10, 10, true)};
    const Verdict verdict = clientOnly(base, candidate);
    // Digit ids are counted across both lists: é (flagged on both sides but counted once), x, y
    // and the unpaired z make 4.
    EXPECT_EQ(verdict.clientDigitClips, 4);
    // Every pair is flagged, so no digit-free comparison exists. The judged one falls back to
    // clientAll over é, x and y, since z has no base partner.
    EXPECT_FALSE(verdict.client);
    ASSERT_TRUE(verdict.clientAll);
    EXPECT_EQ(verdict.clientAll->clips, 3);
    EXPECT_EQ(verdict.judgedClient(), verdict.clientAll);
    EXPECT_EQ(
        verdict.reasons,
        std::vector<std::string>{"Gain: client WER 20.00% \u2192 10.00% (-10.00 pt, 95% interval -10.00 to -10.00)."});
}

TEST(Verdict, BrokenClipsCountDigitClipsToo) {
    const Clips base = {clip("a", 5, 10, 5), clip("b", 6, 10, 15, true), clip("c", 1, 10, 10), clip("short", 7, 7, 0)};
    const Clips candidate = {clip("a", 1, 10, 6), clip("b", 4, 10, 14, true), clip("c", 9, 10, 16)};
    // Pair b is flagged as digits on both sides; the broken counts are expected to include digit
    // clips rather than mask them.
    const Verdict verdict = clientOnly(base, candidate);
    EXPECT_EQ(verdict.brokenBase, 2);
    EXPECT_EQ(verdict.brokenCandidate, 1);
}

TEST(Verdict, GuardAndDroppedChecks) {
    // Two guard clips of 100 words: base WER 10 %; candidate errors set per case.
    const Clips guardBase = {clip("g1", 10, 100, 100), clip("g2", 10, 100, 100)};
    auto guardCandidate = [](std::int64_t secondErrors) {
        return Clips{clip("g1", 10, 100, 100), clip("g2", secondErrors, 100, 100)};
    };
    // Four speech clips and one without reference words, which the dropped share ignores.
    const Clips dropBase = {clip("d1", 1, 10, 10), clip("d2", 1, 10, 10), clip("d3", 1, 10, 10), clip("d4", 1, 10, 10),
                            clip("empty", 0, 0, 0)};
    const Clips dropCandidate = {clip("d1", 1, 10, 10), clip("d2", 10, 10, 0), clip("d3", 1, 10, 10),
                                 clip("d4", 1, 10, 10), clip("empty", 0, 0, 0)};
    // 25 pt is exactly the 0 % → 25 % dropped rise of the case that uses it.
    Verdict::Rules wideDrop;
    wideDrop.maxDroppedRise = 25;
    Verdict::Rules ownVoice;
    ownVoice.maxGuardRise = 3.0;

    struct Case {
        const char* name;
        Clips base;
        Clips candidate;
        Verdict::Rules rules;
        bool accepted;
        std::string guard;
        std::string dropped;
    };
    // Guard WER of 20 of 200 errors is 10 %. Twenty-one errors gives 10.50 %, a rise of exactly
    // the default 0.5 pt, which passes, while 22 fails. The drop lists serve as guard lists too:
    // d2 loses its text and gets 10 errors, so WER goes 4 of 40 → 13 of 40 and the dropped share 0
    // of 4 → 1 of 4. "empty" has no reference words and is not counted.
    const Case cases[] = {
        {"rise exactly at the limit",
         guardBase,
         guardCandidate(11),
         {},
         true,
         "General speech kept: general WER 10.00% \u2192 10.50% (+0.50 pt).",
         "Speech kept: no text for 0.0% \u2192 0.0% of general clips with speech."},
        {"rise above the limit",
         guardBase,
         guardCandidate(12),
         {},
         false,
         "General speech got worse: general WER 10.00% \u2192 11.00% (+1.00 pt), more than 0.5 pt.",
         "Speech kept: no text for 0.0% \u2192 0.0% of general clips with speech."},
        {"limit shows one decimal", guardBase, guardCandidate(18), ownVoice, false,
         "General speech got worse: general WER 10.00% \u2192 14.00% (+4.00 pt), more than 3.0 pt.",
         "Speech kept: no text for 0.0% \u2192 0.0% of general clips with speech."},
        {"better",
         guardBase,
         guardCandidate(0),
         {},
         true,
         "General speech kept: general WER 10.00% \u2192 5.00% (-5.00 pt).",
         "Speech kept: no text for 0.0% \u2192 0.0% of general clips with speech."},
        {"speech dropped",
         dropBase,
         dropCandidate,
         {},
         false,
         "General speech got worse: general WER 10.00% \u2192 32.50% (+22.50 pt), more than 0.5 pt.",
         "Speech dropped: no text for 0.0% \u2192 25.0% of general clips with speech, more than 1.0 pt."},
        {"dropped rise exactly at the limit", dropBase, dropCandidate, wideDrop, false,
         "General speech got worse: general WER 10.00% \u2192 32.50% (+22.50 pt), more than 0.5 pt.",
         "Speech kept: no text for 0.0% \u2192 25.0% of general clips with speech."},
        {"fewer drops",
         dropCandidate,
         dropBase,
         {},
         true,
         "General speech kept: general WER 32.50% \u2192 10.00% (-22.50 pt).",
         "Speech kept: no text for 25.0% \u2192 0.0% of general clips with speech."},
    };
    const Clips clientBase = uniform("c", 4, 2);
    const Clips clientCandidate = uniform("c", 4, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The client lists always show a gain, so acceptance turns on the guard and dropped
        // checks; with wideDrop the dropped rise passes but the guard rise still rejects.
        const Verdict verdict(clientBase, clientCandidate, c.base, c.candidate, {}, {}, {}, c.rules);
        EXPECT_EQ(verdict.accepted, c.accepted);
        ASSERT_EQ(verdict.reasons.size(), 3u);
        EXPECT_EQ(verdict.reasons[0].rfind("Gain: ", 0), 0u);
        EXPECT_EQ(verdict.reasons[1], c.guard);
        EXPECT_EQ(verdict.reasons[2], c.dropped);
    }
}

TEST(Verdict, NoGuardComparisonMeansNoGuardOrDroppedSentence) {
    const Clips client = uniform("c", 4, 2);
    const Clips better = uniform("c", 4, 1);

    // With no guard clips, both dropped shares stay 0 and only the client sentence appears.
    const Verdict empty(client, better, {}, {}, {}, {}, {}, {});
    EXPECT_FALSE(empty.guardSet);
    EXPECT_EQ(empty.droppedBase, 0);
    EXPECT_EQ(empty.droppedCandidate, 0);
    EXPECT_EQ(empty.reasons.size(), 1u);
    EXPECT_TRUE(empty.accepted);

    // Nothing pairs, so nothing is judged, but the dropped shares are still kept.
    const Verdict unpaired(client, better, {clip("g1", 10, 10, 0), clip("g2", 0, 10, 10)}, {clip("h1", 0, 10, 10)}, {},
                           {}, {}, {});
    EXPECT_FALSE(unpaired.guardSet);
    // Guard ids g1, g2 and h1 never match, yet each list's dropped share is still computed: g1 has
    // no text of two base clips (50 %), and h1 has text (0 %).
    EXPECT_EQ(unpaired.droppedBase, 50.0);
    EXPECT_EQ(unpaired.droppedCandidate, 0.0);
    EXPECT_EQ(unpaired.reasons.size(), 1u);
    EXPECT_TRUE(unpaired.accepted);
}

TEST(Verdict, SilenceRatesSplitOutMusic) {
    const Clips base = {clip("m1", 3, 0, 3),      clip("m2", 0, 0, 0),    clip("noise", 0, 0, 0),
                        clip("unknown", 1, 0, 1), clip("Music", 0, 0, 0), clip("hum", 0, 0, 0)};
    const Clips candidate = {clip("m1", 0, 0, 0), clip("noise", 2, 0, 2), clip("unknown", 0, 0, 0),
                             clip("Music", 1, 0, 1)};
    // Only the kind "music" splits a clip out; "Music", "noise", "hum" and the unlisted "unknown"
    // all count as silence or noise, as the rates below show.
    const Kinds kinds = {{"m1", "music"}, {"m2", "music"}, {"noise", "noise"}, {"Music", "Music"}, {"hum", "hum"}};
    const Verdict verdict(uniform("c", 4, 2), uniform("c", 4, 1), {}, {}, base, candidate, kinds, lenient());
    ASSERT_TRUE(verdict.silence);
    // Rates are taken per list, not per pair. Base silence clips are noise, unknown, Music and
    // hum, with text on unknown only: 1 of 4, 25 %. Candidate silence clips are noise, unknown and
    // Music, two with text: 66.7 %. Base music m1 and m2 give 50 %, and candidate m1 gives 0 %.
    EXPECT_EQ(*verdict.silence, (Verdict::Silence{4, 25.0, 200.0 / 3.0, 2, 50.0, 0.0}));
    EXPECT_FALSE(verdict.accepted);
    EXPECT_EQ(verdict.reasons.back(),
              "More hallucinations: text over silence and noise in 25.0% \u2192 66.7% of clips, more than 2 pt.");

    // Without kinds every clip is silence or noise.
    const Verdict noKinds(uniform("c", 4, 2), uniform("c", 4, 1), {}, {}, base, candidate, {}, lenient());
    ASSERT_TRUE(noKinds.silence);
    // All six base clips, with text on m1 and unknown, against all four candidate clips, with text
    // on noise and Music.
    EXPECT_EQ(*noKinds.silence, (Verdict::Silence{6, 100.0 * 2 / 6, 100.0 * 2 / 4, 0, 0.0, 0.0}));
}

TEST(Verdict, SilenceCheckSentences) {
    Verdict::Rules looser;
    looser.maxSilenceRise = 2.5;
    struct Case {
        const char* name;
        Clips base;
        Clips candidate;
        Verdict::Rules rules;
        bool accepted;
        std::string reason;
    };
    // 0 % → 2 % is a rise of exactly the default 2 pt and passes, while 4 % fails. With the 2.5 pt
    // limit, 2 % → 8 % fails. 3 of 8 → 1 of 8 is a fall.
    const Case cases[] = {
        {"rise exactly at the limit",
         silent(50, 0),
         silent(50, 1),
         {},
         true,
         "Silence kept: text over silence and noise in 0.0% \u2192 2.0% of clips."},
        {"rise above the limit",
         silent(50, 0),
         silent(50, 2),
         {},
         false,
         "More hallucinations: text over silence and noise in 0.0% \u2192 4.0% of clips, more than 2 pt."},
        {"limit shows no decimals", silent(50, 1), silent(50, 4), looser, false,
         "More hallucinations: text over silence and noise in 2.0% \u2192 8.0% of clips, more than 2 pt."},
        {"fewer",
         silent(8, 3),
         silent(8, 1),
         {},
         true,
         "Silence kept: text over silence and noise in 37.5% \u2192 12.5% of clips."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Verdict verdict(uniform("c", 4, 2), uniform("c", 4, 1), {}, {}, c.base, c.candidate, {}, c.rules);
        EXPECT_EQ(verdict.accepted, c.accepted);
        ASSERT_EQ(verdict.reasons.size(), 2u);
        EXPECT_EQ(verdict.reasons[1], c.reason);
    }

    // A silence list empty on either side gives no silence rates and no silence sentence.
    for (const auto& [base, candidate] : {std::pair{silent(3, 1), Clips{}}, std::pair{Clips{}, silent(3, 1)}}) {
        const Verdict verdict(uniform("c", 4, 2), uniform("c", 4, 1), {}, {}, base, candidate, {}, {});
        EXPECT_FALSE(verdict.silence);
        EXPECT_EQ(verdict.reasons.size(), 1u);
    }
}

TEST(Verdict, LimitsMetExactlyPassThoughTheSubtractionRoundsAbove) {
    // Each rise equals its limit, but the difference of the two rates comes out a hair above it:
    // 1.1 - 0.6, 7 % - 6 % and 4.67 % - 2.67 % in binary floating point.
    const Clips guardBase = {clip("g1", 6, 500, 500), clip("g2", 0, 500, 500)};
    const Clips guardCandidate = {clip("g1", 11, 500, 500), clip("g2", 0, 500, 500)};
    // 100 general clips with speech, of which the first `dropped` got no text.
    auto general = [](int dropped) {
        Clips clips;
        for (int i = 0; i < 100; ++i) {
            clips.push_back(clip("d" + std::to_string(i), 0, 10, i < dropped ? 0 : 10));
        }
        return clips;
    };
    // Rises of 0.5, 1 and 2 pt each meet their default limit: guard 6 → 11 of 1000 words, dropped
    // 6 → 7 of 100 clips, silence 4 → 7 of 150 clips.
    const Verdict verdict(uniform("c", 4, 2), uniform("c", 4, 1), guardBase, guardCandidate, {}, {}, {}, {});
    const Verdict dropped(uniform("c", 4, 2), uniform("c", 4, 1), general(6), general(7), {}, {}, {}, {});
    const Verdict silence(uniform("c", 4, 2), uniform("c", 4, 1), {}, {}, silent(150, 4), silent(150, 7), {}, {});
    ASSERT_EQ(verdict.reasons.size(), 3u);
    EXPECT_EQ(verdict.reasons[1], "General speech kept: general WER 0.60% \u2192 1.10% (+0.50 pt).");
    EXPECT_TRUE(verdict.accepted);
    ASSERT_EQ(dropped.reasons.size(), 3u);
    EXPECT_EQ(dropped.reasons[2], "Speech kept: no text for 6.0% \u2192 7.0% of general clips with speech.");
    ASSERT_EQ(silence.reasons.size(), 2u);
    EXPECT_EQ(silence.reasons[1], "Silence kept: text over silence and noise in 2.7% \u2192 4.7% of clips.");
    EXPECT_TRUE(silence.accepted);
}

TEST(Verdict, EveryCheckRunsInOrder) {
    const Clips guard = {clip("g1", 10, 100, 100), clip("g2", 10, 100, 100)};
    // Identical guard lists leave guard WER and the dropped share unchanged, and silent(10, 1)
    // gives 10 % on both sides.
    const Verdict passing(uniform("c", 4, 2), uniform("c", 4, 1), guard, guard, silent(10, 1), silent(10, 1), {}, {});
    EXPECT_TRUE(passing.accepted);
    EXPECT_EQ(passing.reasons, (std::vector<std::string>{
                                   "Gain: client WER 20.00% \u2192 10.00% (-10.00 pt, 95% interval -10.00 to -10.00).",
                                   "General speech kept: general WER 10.00% \u2192 10.00% (+0.00 pt).",
                                   "Speech kept: no text for 0.0% \u2192 0.0% of general clips with speech.",
                                   "Silence kept: text over silence and noise in 10.0% \u2192 10.0% of clips.",
                               }));

    // A rejected client check does not stop the later checks.
    const Verdict noClient({}, {}, guard, guard, silent(10, 1), silent(10, 1), {}, {});
    // With no client clips the client check fails first, yet the guard, dropped and silence
    // sentences still follow, four in all.
    EXPECT_FALSE(noClient.accepted);
    EXPECT_FALSE(noClient.client);
    EXPECT_FALSE(noClient.clientAll);
    ASSERT_EQ(noClient.reasons.size(), 4u);
    EXPECT_EQ(noClient.reasons[0], "No client held-out clips to judge on.");
    EXPECT_EQ(noClient.reasons[3], passing.reasons[3]);
}
