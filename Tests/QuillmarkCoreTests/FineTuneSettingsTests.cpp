/*
 * Checks the JSON form of FineTuneSettings. The tests cover the exact compact text of the
 * defaults, with keys in sorted order and maxSteps left out, and a round trip of every field
 * including the largest 64-bit seed. They also check that a null maxSteps reads as absent, and
 * that reading throws Platform::JsonError on a missing key or a value of the wrong kind.
 */
#include "QuillmarkCore/FineTuneSettings.hpp"

#include "Platform/Json.hpp"

#include <gtest/gtest.h>

using QuillmarkCore::FineTuneSettings;

namespace {

// With maxSteps absent, the key is left out entirely rather than written as null; the expected
// text also fixes how each float field prints.
TEST(FineTuneSettings, DefaultsWriteEveryKeyButAbsentMaxSteps) {
    const nlohmann::json json = FineTuneSettings{};
    EXPECT_EQ(Platform::Json::compact(json),
              R"({"accumulate":4,"batch":4,"decoderOnly":false,"dropout":0.05,"epochs":2.0,)"
              R"("learningRate":0.0001,"maxTokens":256,"rank":32,"seed":0})");
}

TEST(FineTuneSettings, RoundTripsEveryField) {
    FineTuneSettings settings;
    settings.epochs = 3.5;
    settings.batch = 2;
    settings.accumulate = 8;
    settings.learningRate = 3e-5F;
    settings.rank = 16;
    settings.dropout = 0.1F;
    settings.decoderOnly = true;
    settings.maxSteps = 50;
    settings.maxTokens = 128;
    // The largest uint64 value, which a signed integer cannot hold and a double cannot hold
    // exactly; the check below requires it to be stored as unsigned.
    settings.seed = 18446744073709551615ULL;
    const nlohmann::json json = settings;
    EXPECT_EQ(json.at("maxSteps"), 50);
    // Fixes the exact text of the float learning rate, the short form 3e-05.
    EXPECT_EQ(Platform::Json::compact(json.at("learningRate")), "3e-05");
    EXPECT_TRUE(json.at("seed").is_number_unsigned());
    // Going through text and back must give settings equal to the original under operator==.
    EXPECT_EQ(Platform::Json::parse(Platform::Json::compact(json)).get<FineTuneSettings>(), settings);
}

TEST(FineTuneSettings, NullMaxStepsReadsAsAbsent) {
    nlohmann::json json = FineTuneSettings{};
    json["maxSteps"] = nullptr;
    EXPECT_EQ(json.get<FineTuneSettings>(), FineTuneSettings{});
}

TEST(FineTuneSettings, ReadingIsStrict) {
    struct Case {
        const char* name;
        const char* key;
        nlohmann::json value;  // null removes the key
    };
    // Each case breaks one key of an otherwise valid default object: a required key removed, a
    // number given as text or with a fraction, a negative seed, a number for a bool, or a double
    // too large for a float. maxSteps may be absent, but not text.
    const Case cases[] = {
        {"missing epochs", "epochs", nullptr},
        {"missing seed", "seed", nullptr},
        {"missing decoderOnly", "decoderOnly", nullptr},
        {"batch as text", "batch", "4"},
        {"fractional rank", "rank", 1.5},
        {"negative seed", "seed", -1},
        {"decoderOnly as number", "decoderOnly", 1},
        {"maxSteps as text", "maxSteps", "50"},
        {"learning rate beyond single precision", "learningRate", 1e300},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json json = FineTuneSettings{};
        // A null value stands for removal, so this table cannot express an explicit null, which
        // the previous test shows is accepted for maxSteps.
        if (c.value.is_null()) {
            json.erase(c.key);
        } else {
            json[c.key] = c.value;
        }
        EXPECT_THROW(json.get<FineTuneSettings>(), Platform::JsonError);
    }
}

}  // namespace
