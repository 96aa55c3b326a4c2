/*
 * Checks that every RunPreferences combination maps to the expected training values and Verdict
 * rules, and that the case names round-trip. It also checks that JSON reading either fills a whole
 * value or throws and leaves the target unchanged. `everyPreference` enumerates all 3 × 2 × 3 × 2
 * = 36 combinations.
 */
#include <gtest/gtest.h>

#include "FineTuneData/RunPreferences.hpp"
#include "Platform/Json.hpp"

using namespace FineTuneData;
using Goal = RunPreferences::Goal;
using Numbers = RunPreferences::Numbers;
using Length = RunPreferences::Length;
using Proof = RunPreferences::Proof;

namespace {

// Builds the full product in the order of the all* arrays, so each loop below covers every
// combination.
std::vector<RunPreferences> everyPreference() {
    std::vector<RunPreferences> all;
    for (const Goal goal : allGoals) {
        for (const Numbers numbers : allNumbers) {
            for (const Length length : allLengths) {
                for (const Proof proof : allProofs) {
                    all.push_back(RunPreferences{goal, numbers, length, proof});
                }
            }
        }
    }
    return all;
}

}  // namespace

// The default preferences must produce exactly the default Verdict rules, whose values are spelled
// out below.
TEST(RunPreferences, DefaultsGiveTheDefaultRules) {
    const RunPreferences preferences;
    EXPECT_EQ(preferences, (RunPreferences{Goal::balanced, Numbers::keepModel, Length::standard, Proof::strict}));
    const auto values = preferences.values();
    EXPECT_EQ(values.mixPerClip, 0.2);
    EXPECT_EQ(values.learningRate, 1e-4F);
    EXPECT_EQ(values.epochs, 2.0);
    EXPECT_TRUE(values.maskDigits);
    EXPECT_EQ(values.rules, Verdict::Rules());

    const Verdict::Rules rules;
    EXPECT_TRUE(rules.requireSignificantGain);
    EXPECT_EQ(rules.maxGuardRise, 0.5);
    EXPECT_EQ(rules.maxSilenceRise, 2.0);
    EXPECT_EQ(rules.maxDroppedRise, 1.0);
    EXPECT_FALSE(rules.judgesDigitClips);
}

// The goal alone sets the mix, the learning rate and `maxGuardRise`, and the length sets the
// epochs. Numbers decides between masking digits and judging digit clips, which are always
// opposite. Proof decides whether a significant gain is required, and the silence and dropped
// limits never change.
TEST(RunPreferences, GoalTable) {
    struct Case {
        Goal goal;
        double mixPerClip;
        float learningRate;
        double maxGuardRise;
    };
    const Case cases[] = {
        {Goal::ownVoice, 0.0, 1e-4F, 3.0},
        {Goal::balanced, 0.2, 1e-4F, 0.5},
        {Goal::careful, 0.5, 5e-5F, 0.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.goal)));
        for (const auto& preferences : everyPreference()) {
            if (preferences.goal != c.goal) {
                continue;
            }
            const auto values = preferences.values();
            EXPECT_EQ(values.mixPerClip, c.mixPerClip);
            EXPECT_EQ(values.learningRate, c.learningRate);
            EXPECT_EQ(values.rules.maxGuardRise, c.maxGuardRise);
            EXPECT_EQ(values.epochs, epochs(preferences.length));
            EXPECT_EQ(values.maskDigits, preferences.numbers == Numbers::keepModel);
            EXPECT_EQ(values.rules.judgesDigitClips, preferences.numbers == Numbers::learnClient);
            EXPECT_NE(values.maskDigits, values.rules.judgesDigitClips);
            EXPECT_EQ(values.rules.requireSignificantGain, preferences.proof == Proof::strict);
            EXPECT_EQ(values.rules.maxSilenceRise, 2.0);
            EXPECT_EQ(values.rules.maxDroppedRise, 1.0);
        }
    }
    // The learning rates are the 32-bit floats nearest to the decimals.
    EXPECT_EQ(static_cast<double>(RunPreferences{Goal::careful}.values().learningRate), 4.999999873689376e-05);
    EXPECT_EQ(static_cast<double>(RunPreferences{Goal::ownVoice}.values().learningRate), 9.999999747378752e-05);
    EXPECT_EQ(epochs(Length::quick), 1.0);
    EXPECT_EQ(epochs(Length::standard), 2.0);
    EXPECT_EQ(epochs(Length::thorough), 3.0);
}

TEST(RunPreferences, OwnVoiceLearnQuickLenient) {
    const auto values = RunPreferences{Goal::ownVoice, Numbers::learnClient, Length::quick, Proof::lenient}.values();
    Verdict::Rules rules;
    rules.requireSignificantGain = false;
    rules.maxGuardRise = 3.0;
    rules.judgesDigitClips = true;
    // The Values fields are, in order: mixPerClip, learningRate, epochs, maskDigits, rules.
    EXPECT_EQ(values, (RunPreferences::Values{0.0, 1e-4F, 1.0, false, rules}));
}

// Checks the case names and their order. Lookup by name must be exact: case-sensitive, with no
// trimming, and rejecting a valid name of a different enum such as "strict" for a goal.
TEST(RunPreferences, CaseNamesAndOrder) {
    auto names = [](const auto& cases) {
        std::vector<std::string> out;
        for (const auto c : cases) {
            out.emplace_back(rawValue(c));
        }
        return out;
    };
    EXPECT_EQ(names(allGoals), (std::vector<std::string>{"ownVoice", "balanced", "careful"}));
    EXPECT_EQ(names(allNumbers), (std::vector<std::string>{"keepModel", "learnClient"}));
    EXPECT_EQ(names(allLengths), (std::vector<std::string>{"quick", "standard", "thorough"}));
    EXPECT_EQ(names(allProofs), (std::vector<std::string>{"strict", "lenient"}));

    for (const Goal goal : allGoals) {
        EXPECT_EQ(goalNamed(rawValue(goal)), goal);
    }
    for (const Numbers numbers : allNumbers) {
        EXPECT_EQ(numbersNamed(rawValue(numbers)), numbers);
    }
    for (const Length length : allLengths) {
        EXPECT_EQ(lengthNamed(rawValue(length)), length);
    }
    for (const Proof proof : allProofs) {
        EXPECT_EQ(proofNamed(rawValue(proof)), proof);
    }
    for (const char* text : {"", "OwnVoice", "ownvoice", " balanced", "strict", "careful\n"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(goalNamed(text));
    }
    EXPECT_FALSE(numbersNamed("keep_model"));
    EXPECT_FALSE(lengthNamed("Quick"));
    EXPECT_FALSE(proofNamed("balanced"));
}

TEST(RunPreferences, JsonRoundTripsEveryPreference) {
    // The compact output lists keys alphabetically, not in declaration order.
    EXPECT_EQ(Platform::Json::compact(nlohmann::json(RunPreferences())),
              R"({"goal":"balanced","length":"standard","numbers":"keepModel","proof":"strict"})");
    for (const auto& preferences : everyPreference()) {
        const nlohmann::json json = preferences;
        // The round trip goes through pretty-printed text, so formatting whitespace must not
        // affect reading.
        EXPECT_EQ(Platform::Json::parse(Platform::Json::pretty(json)).get<RunPreferences>(), preferences);
    }
}

TEST(RunPreferences, JsonReadingFailsAsAWhole) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"no proof", R"({"goal":"careful","numbers":"keepModel","length":"quick"})"},
        {"unknown goal", R"({"goal":"fast","numbers":"keepModel","length":"quick","proof":"strict"})"},
        {"goal in other case", R"({"goal":"Careful","numbers":"keepModel","length":"quick","proof":"strict"})"},
        {"number for length", R"({"goal":"careful","numbers":"keepModel","length":2,"proof":"strict"})"},
        {"null numbers", R"({"goal":"careful","numbers":null,"length":"quick","proof":"strict"})"},
        {"not an object", R"(["careful","keepModel","quick","strict"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target starts with non-default values in every field, so any partial write before
        // the throw would show up in the comparison.
        RunPreferences target{Goal::ownVoice, Numbers::learnClient, Length::thorough, Proof::lenient};
        const RunPreferences before = target;
        EXPECT_THROW(from_json(Platform::Json::parse(c.text), target), Platform::JsonError);
        EXPECT_EQ(target, before);
    }
}

// For Rules, a missing key or a null value takes the default and an unknown key is ignored. A
// value of the wrong type throws and leaves the target unchanged, as does a document that is not
// an object, including a whole-document null.
TEST(VerdictRules, JsonIsTolerantOfMissingKeysOnly) {
    Verdict::Rules custom;
    custom.requireSignificantGain = false;
    custom.maxGuardRise = 3.0;
    custom.maxSilenceRise = 4.5;
    custom.maxDroppedRise = 0.25;
    custom.judgesDigitClips = true;
    // Doubles are written with a fractional part, such as "1.0", even when they are whole numbers.
    EXPECT_EQ(Platform::Json::compact(nlohmann::json(Verdict::Rules())),
              R"({"judgesDigitClips":false,"maxDroppedRise":1.0,"maxGuardRise":0.5,"maxSilenceRise":2.0,)"
              R"("requireSignificantGain":true})");
    EXPECT_EQ(nlohmann::json(custom).get<Verdict::Rules>(), custom);

    Verdict::Rules guardOnly;
    guardOnly.maxGuardRise = 3.0;
    struct Good {
        const char* text;
        Verdict::Rules expected;
    };
    const Good good[] = {
        {"{}", Verdict::Rules()},
        {R"({"maxGuardRise":3})", guardOnly},
        {R"({"maxGuardRise":3,"requireSignificantGain":null,"judgesDigitClips":null,"extra":"x"})", guardOnly},
    };
    for (const auto& c : good) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Platform::Json::parse(c.text).get<Verdict::Rules>(), c.expected);
    }

    for (const char* text : {R"({"judgesDigitClips":"true"})", R"({"maxGuardRise":"0.5"})",
                             R"({"requireSignificantGain":1})", R"({"maxSilenceRise":[2]})", "[]", "null"}) {
        SCOPED_TRACE(text);
        Verdict::Rules target = custom;
        EXPECT_THROW(from_json(Platform::Json::parse(text), target), Platform::JsonError);
        EXPECT_EQ(target, custom);
    }
}
