// Cutting transcripts at pauses: cut points at the edges and pauses, the preference for clips of at
// least minDuration, the agreement test, clip texts with their punctuation, and properties of align
// on randomised recognitions.
#include <FineTuneData/Scoring.hpp>
#include <FineTuneData/SeededRandom.hpp>
#include <FineTuneData/TranscriptAligner.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace FineTuneData {
namespace {

using TranscriptAligner::Options;
using Clips = std::vector<TimedText>;

// Timed words spoken one after another: each word lasts `length` seconds, words follow each other
// after `gap` seconds, and a word ending in "|" is followed by a pause of `pause` seconds instead.
std::vector<TimedWord> spoken(const std::vector<std::string>& words, double start = 0, double length = 0.4,
                              double gap = 0.05, double pause = 0.5) {
    std::vector<TimedWord> out;
    double t = start;
    for (std::string word : words) {
        const bool pauseAfter = word.ends_with('|');
        if (pauseAfter) {
            word.pop_back();
        }
        out.emplace_back(word, t, t + length);
        t += length + (pauseAfter ? pause : gap);
    }
    return out;
}

void expectClips(const Clips& actual, const Clips& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(actual[i].start, expected[i].start, 1e-9);
        EXPECT_NEAR(actual[i].end, expected[i].end, 1e-9);
        EXPECT_EQ(actual[i].text, expected[i].text);
    }
}

Options shortClips(double maxDuration) {
    Options options;
    options.maxDuration = maxDuration;
    return options;
}

TEST(TranscriptAlignerTests, NothingToAlign) {
    struct Case {
        const char* name;
        const char* transcript;
        std::vector<TimedWord> words;
        std::int64_t totalWords;
    };
    const Case cases[] = {
        {"empty transcript", "", spoken({"раз"}), 0},
        {"punctuation only", " … — !", spoken({"раз"}), 0},
        {"no timed words", "Раз, два, три.", {}, 3},
        {"one cut point only", "раз два", spoken({"раз", "три"}), 2},
        {"words whose times are not finite", "раз два",
         {{"раз", std::numeric_limits<double>::quiet_NaN(), 1.0}, {"два", 1.0, std::numeric_limits<double>::infinity()}},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = TranscriptAligner::align(c.transcript, c.words, 10);
        EXPECT_TRUE(result.clips.empty());
        EXPECT_EQ(result.keptWords, 0);
        EXPECT_EQ(result.totalWords, c.totalWords);
    }
}

TEST(TranscriptAlignerTests, PunctuationTokensFollowTheirClipUnlessTheyOpenTheNext) {
    // Words at 0.0, 0.45 | 1.35, 1.8 | 2.7: pauses after "два" and "четыре".
    const auto words = spoken({"один", "два|", "три", "четыре|", "пять"});
    const auto result =
        TranscriptAligner::align("Один два . — ( три, четыре ! «пять»", words, 10, shortClips(2));
    expectClips(result.clips, {{0, 1.1, "Один два ."}, {1.1, 2.45, "три, четыре !"}, {2.45, 3.4, "«пять»"}});
    EXPECT_EQ(result.keptWords, 5);
    EXPECT_EQ(result.totalWords, 5);
}

TEST(TranscriptAlignerTests, LongClipsArePreferredThenHeavierPauses) {
    // Pauses after words 2, 5 and 8; each word 0.4 s with 0.05 s gaps; the pause after word 5 is
    // the longest.
    std::vector<TimedWord> words;
    const double pauses[] = {0.3, 0.9, 0.2};
    double t = 1.0;
    for (int w = 0; w < 12; ++w) {
        words.emplace_back("w" + std::to_string(w), t, t + 0.4);
        t += 0.4 + ((w == 2 || w == 5 || w == 8) ? pauses[(w - 2) / 3] : 0.05);
    }
    const std::string transcript = "w0 w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11";

    // With minDuration 2 the walk takes the heaviest pause among cut points at least 2 s away
    // (within 6 s, so that the end's own weight of 1 cannot win at once).
    Options options = shortClips(6);
    options.minDuration = 2;
    auto result = TranscriptAligner::align(transcript, words, 20, options);
    ASSERT_EQ(result.clips.size(), 2u);
    EXPECT_EQ(result.clips[0].text, "w0 w1 w2 w3 w4 w5");
    EXPECT_EQ(result.clips[1].text, "w6 w7 w8 w9 w10 w11");

    // No cut point is 4 s away within a maximum of 2.5 s: a shorter clip is taken instead.
    options = shortClips(2.5);
    result = TranscriptAligner::align(transcript, words, 20, options);
    ASSERT_FALSE(result.clips.empty());
    EXPECT_LT(result.clips[0].duration(), options.minDuration);
    EXPECT_EQ(result.keptWords, 12);
}

TEST(TranscriptAlignerTests, AgreementDecidesWhichClipsAreKept) {
    // The recogniser heard four extra words in the middle span: too many for its 2 words.
    const auto words = spoken({"раз", "два|", "ээ", "ну", "вот", "три", "четыре|", "так", "пять", "шесть"});
    const auto result = TranscriptAligner::align("раз два три четыре пять шесть", words, 10, shortClips(3));
    for (const auto& clip : result.clips) {
        EXPECT_EQ(clip.text.find("три"), std::string::npos) << clip.text;
    }
    EXPECT_LT(result.keptWords, 6);

    // A transcript word nobody heard still counts as kept inside a clip that passes.
    const auto withGap = spoken({"раз", "два", "три", "четыре", "пять|", "шесть"});
    const auto kept = TranscriptAligner::align("раз два лишнее три четыре пять шесть", withGap, 10);
    ASSERT_FALSE(kept.clips.empty());
    EXPECT_EQ(kept.clips.front().text, "раз два лишнее три четыре пять шесть");
    EXPECT_EQ(kept.keptWords, 7);
}

TEST(TranscriptAlignerTests, EdgesOfTheRecording) {
    // The start cut point stops at 0 and the end one at the audio's end.
    auto result = TranscriptAligner::align("раз два", spoken({"раз", "два"}, 0.1), 1.0);
    expectClips(result.clips, {{0, 1.0, "раз два"}});

    // An unheard first word leaves no start cut point: the first clip starts at the pause.
    const auto words = spoken({"два|", "три", "четыре|", "пять"}, 1.0);
    result = TranscriptAligner::align("раз два три четыре пять", words, 10, shortClips(2));
    ASSERT_FALSE(result.clips.empty());
    EXPECT_NEAR(result.clips.front().start, 1.65, 1e-9);
    EXPECT_EQ(result.clips.front().text.rfind("три", 0), 0u);

    // Words timed past the audio's end give no clip that ends before it starts.
    result = TranscriptAligner::align("раз два три", spoken({"раз", "два|", "три"}, 5.0), 5.5, shortClips(25));
    for (const auto& clip : result.clips) {
        EXPECT_GT(clip.end, clip.start);
    }
}

TEST(TranscriptAlignerTests, WordsOutOfOrderAreTakenInTimeOrder) {
    auto words = spoken({"раз", "два|", "три", "четыре|", "пять"});
    const auto inOrder = TranscriptAligner::align("раз два три четыре пять", words, 10, shortClips(2));
    std::swap(words[0], words[3]);
    words.emplace_back("ложь", 3.0, 1.0);  // ends before it starts: passed over
    EXPECT_EQ(TranscriptAligner::align("раз два три четыре пять", words, 10, shortClips(2)), inOrder);
    EXPECT_EQ(inOrder.clips.size(), 3u);
}

TEST(TranscriptAlignerTests, NoCutInsideOneToken) {
    // "северо-запад" normalises to two words; the long pause between them is no cut point.
    const auto words = spoken({"ветер", "северо|", "запад", "сильный"}, 0, 0.4, 0.05, 2.0);
    const auto result = TranscriptAligner::align("Ветер северо-запад, сильный.", words, 10, shortClips(25));
    expectClips(result.clips, {{0, 4.0, "Ветер северо-запад, сильный."}});
}

TEST(TranscriptAlignerTests, OpensText) {
    for (const char* token : {"—", "–да", "-", "«Да", "„", "“", "‘", "(", "[1]", "{"}) {
        SCOPED_TRACE(token);
        EXPECT_TRUE(TranscriptAligner::opensText(token));
    }
    for (const char* token : {"", ".", "»", ")", "да", "-\u0301"}) {
        SCOPED_TRACE(token);
        EXPECT_FALSE(TranscriptAligner::opensText(token));
    }
}

// Randomised recognitions of a random transcript: words dropped, replaced and inserted, pauses of
// random length, occasional words timed out of order.
struct Scenario {
    std::string transcript;
    std::vector<std::string> tokens;
    std::vector<TimedWord> words;
    double audioDuration = 0;
};

Scenario randomScenario(SeededRandom& random) {
    static const std::vector<std::string> vocabulary = {"да", "нет", "может", "быть", "мы", "они", "дом", "кот",
                                                        "идёт", "шёл", "снег", "ветер", "северо-запад", "и", "в"};
    static const std::vector<std::string> punctuation = {",", ".", "—", "«", "»", "(", ")", "!"};
    Scenario s;
    const auto tokenCount = 1 + random.integer(300);
    for (std::int64_t i = 0; i < tokenCount; ++i) {
        std::string token = random.integer(8) == 0 ? punctuation[static_cast<std::size_t>(random.integer(8))]
                                                   : vocabulary[static_cast<std::size_t>(random.integer(15))];
        if (random.integer(6) == 0) {
            token += ",";
        }
        s.tokens.push_back(token);
        s.transcript += (i == 0 ? "" : (random.integer(10) == 0 ? "\n" : " ")) + token;
    }
    double t = random.integer(3) * 0.5;
    for (const std::string& word : Scoring::normalizedWords(s.transcript)) {
        const auto fate = random.integer(10);
        if (fate == 0) {
            continue;  // not heard
        }
        const std::string heard = fate == 1 ? "ээ" : word;
        const double length = 0.1 + static_cast<double>(random.integer(50)) / 100;
        s.words.emplace_back(heard, t, t + length);
        if (fate == 2) {
            s.words.emplace_back("лишнее", t + length, t + length + 0.2);
            t += 0.2;
        }
        t += length + (random.integer(4) == 0 ? static_cast<double>(random.integer(150)) / 100 : 0.02);
    }
    if (s.words.size() > 2 && random.integer(5) == 0) {
        std::swap(s.words[1], s.words[s.words.size() - 1]);
    }
    s.audioDuration = t + static_cast<double>(random.integer(100)) / 100 - 0.3;
    return s;
}

TEST(TranscriptAlignerTests, PropertiesOnRandomRecognitions) {
    SeededRandom random(20261109);
    for (int run = 0; run < 150; ++run) {
        SCOPED_TRACE(run);
        const Scenario s = randomScenario(random);
        Options options;
        options.maxDuration = 2 + static_cast<double>(random.integer(24));
        options.minDuration = static_cast<double>(random.integer(6));
        const auto result = TranscriptAligner::align(s.transcript, s.words, s.audioDuration, options);

        EXPECT_EQ(result.totalWords, static_cast<std::int64_t>(Scoring::normalizedWords(s.transcript).size()));
        EXPECT_GE(result.keptWords, 0);
        EXPECT_LE(result.keptWords, result.totalWords);
        std::size_t nextToken = 0;
        double previousEnd = 0;
        for (const TimedText& clip : result.clips) {
            EXPECT_TRUE(std::isfinite(clip.start) && std::isfinite(clip.end));
            EXPECT_GE(clip.start, previousEnd);
            EXPECT_GT(clip.end, clip.start);
            EXPECT_LE(clip.end - clip.start, options.maxDuration + 1e-9);
            previousEnd = clip.end;
            // The clip's text is a contiguous run of the transcript's tokens after the last clip's.
            const auto clipTokens = Scoring::words(clip.text);
            ASSERT_FALSE(clipTokens.empty());
            bool found = false;
            for (std::size_t at = nextToken; at + clipTokens.size() <= s.tokens.size() && !found; ++at) {
                if (std::equal(clipTokens.begin(), clipTokens.end(), s.tokens.begin() + static_cast<std::ptrdiff_t>(at))) {
                    found = true;
                    nextToken = at + clipTokens.size();
                }
            }
            EXPECT_TRUE(found) << clip.text;
        }
    }
}

}  // namespace
}  // namespace FineTuneData
