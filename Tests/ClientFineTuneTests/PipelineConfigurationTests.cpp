/*
 * Checks how a pipeline configuration is built from run preferences, written to JSON and read
 * back, and what reading rejects. A configuration comes from the five paths plus preferences, and
 * `apply` overwrites only the preference-derived values, leaving fields edited by hand alone.
 * Writing is compared with a golden file and read back for equality. Reading fills defaults for
 * absent or null optional keys, takes the digit-clip rule from the preferences unless one was
 * saved, and throws `JsonError` on missing paths, wrong types or bad numbers. Writing refuses
 * non-finite numbers and leaves the existing file untouched.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/PipelineConfiguration.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

using namespace ClientFineTune;
using FineTuneData::RunPreferences;

namespace {

// These are the five members every configuration must have; the tests add optional members after a
// comma.
const std::string requiredPaths =
    R"("input": "/in/Записи", "pack": "/data/pack", "baseCheckpoint": "/data/ckpt",
       "baseRuntime": "/data/runtime", "work": "/runs/2026-11-09")";

// Wraps the given members in braces and decodes them through the JSON conversion under test, so a
// case can list only its members.
PipelineConfiguration decode(const std::string& members) {
    return Platform::Json::parse("{" + members + "}").get<PipelineConfiguration>();
}

// Gives the five paths with default preferences; the golden configuration file is written from
// this value.
PipelineConfiguration sample() {
    return PipelineConfiguration("/in/Записи", "/data/pack", "/data/ckpt", "/data/runtime", "/runs/2026-11-09",
                                 RunPreferences{});
}

// Reads a reference file from the golden folder of the source tree.
std::string golden(const char* name) {
    return Platform::Files::read(std::filesystem::path(ORVELIN_SOURCE_DIR) / "Tests/ClientFineTuneTests/Golden" / name);
}

}  // namespace

// These preferences give `mixPerClip` 0.5, learning rate 5e-5, 3 epochs, no digit masking and
// their own rules. The held-out share of 0.15, batch 4, the empty held-out input and the paths
// stay untouched by them.
TEST(PipelineConfiguration, PreferencesChangeOnlyTheirFiveValues) {
    const RunPreferences chosen{RunPreferences::Goal::careful, RunPreferences::Numbers::learnClient,
                                RunPreferences::Length::thorough, RunPreferences::Proof::lenient};
    const PipelineConfiguration made("in", "pack", "ckpt", "runtime", "work", chosen);
    EXPECT_EQ(made.mixPerClip, 0.5);
    EXPECT_EQ(made.training.learningRate, 5e-5F);
    EXPECT_EQ(made.training.epochs, 3.0);
    EXPECT_FALSE(made.maskDigits);
    EXPECT_EQ(made.rules, chosen.values().rules);
    EXPECT_EQ(made.preferences, chosen);
    EXPECT_EQ(made.heldOutShare, 0.15);
    EXPECT_EQ(made.training.batch, 4);
    EXPECT_FALSE(made.heldOutInput);
    EXPECT_EQ(made.input, "in");
    EXPECT_EQ(made.work, "work");

    // Values the user or the application set by hand survive a change of preferences.
    const auto editByHand = [](PipelineConfiguration& c) {
        // Each field here lies outside the preference values and gets a value other than its
        // default.
        c.heldOutShare = 0.3;
        c.silenceShare = 0.1;
        c.maskEdgesOfGivenClips = false;
        c.training.batch = 8;
        c.training.rank = 16;
        c.training.maxSteps = 100;
        c.heldOutInput = "/check";
    };
    PipelineConfiguration edited = made;
    editByHand(edited);
    // Applying default preferences should reset only the preference-derived fields and the stored
    // preferences.
    edited.apply(RunPreferences{});
    PipelineConfiguration expected = made;
    editByHand(expected);
    // `expected` carries the same hand edits plus the default preference values, so any other
    // field that `apply` touched would show up as a difference.
    const RunPreferences::Values values = RunPreferences{}.values();
    expected.preferences = RunPreferences{};
    expected.mixPerClip = values.mixPerClip;
    expected.maskDigits = values.maskDigits;
    expected.training.learningRate = values.learningRate;
    expected.training.epochs = values.epochs;
    expected.rules = values.rules;
    EXPECT_EQ(edited, expected);
}

// The first write must match the golden file byte for byte. The second adds the optional held-out
// input and step limit and must read back equal.
TEST(PipelineConfiguration, WritesTheGoldenFile) {
    TempFolder folder("configuration");
    sample().write(folder / "configuration.json");
    EXPECT_EQ(Platform::Files::read(folder / "configuration.json"), golden("configuration.json"));

    PipelineConfiguration withCheck = sample();
    withCheck.heldOutInput = "/in/Проверка";
    withCheck.training.maxSteps = 12;
    withCheck.write(folder / "configuration.json");
    // The file is parsed rather than compared as text, because only the two optional members are
    // checked here.
    const nlohmann::json written = Platform::Json::parse(Platform::Files::read(folder / "configuration.json"));
    EXPECT_EQ(written.at("heldOutInput"), "/in/Проверка");
    EXPECT_EQ(written.at("training").at("maxSteps"), 12);
    EXPECT_EQ(PipelineConfiguration::read(folder / "configuration.json"), withCheck);
}

// Each case starts from the five paths on a default-constructed configuration and applies only the
// change that case expects.
TEST(PipelineConfiguration, ReadingTakesDefaultsForAbsentAndNullKeys) {
    const auto learnClient = R"("preferences": {"goal": "balanced", "numbers": "learnClient", "length": "standard",
                                                "proof": "strict"})";
    const auto keepModel = R"("preferences": {"goal": "balanced", "numbers": "keepModel", "length": "standard",
                                              "proof": "strict"})";
    struct Case {
        const char* name;
        std::string members;
        std::function<void(PipelineConfiguration&)> expectedChange;
    };
    // Only a saved `judgesDigitClips` overrides the preferences: a saved false under learnClient
    // stays false, and a saved true under keepModel stays true.
    const Case cases[] = {
        {"only the five paths", "", [](PipelineConfiguration&) {}},
        {"nulls read as absent",
         R"("heldOutInput": null, "heldOutShare": null, "mixPerClip": null, "silenceShare": null,
            "maskDigits": null, "maskEdgesOfGivenClips": null, "training": null, "rules": null,
            "preferences": null)",
         [](PipelineConfiguration&) {}},
        {"extra keys are ignored", R"("future": {"x": 1}, "Input": 5)", [](PipelineConfiguration&) {}},
        {"no rules with learnClient judges digit clips", learnClient,
         [](PipelineConfiguration& c) {
             // With no rules at all, `judgesDigitClips` follows the preferences and is true for
             // learnClient.
             c.preferences.numbers = RunPreferences::Numbers::learnClient;
             c.rules.judgesDigitClips = true;
         }},
        {"null rules with learnClient judges digit clips", std::string(R"("rules": null, )") + learnClient,
         [](PipelineConfiguration& c) {
             c.preferences.numbers = RunPreferences::Numbers::learnClient;
             c.rules.judgesDigitClips = true;
         }},
        {"rules without the flag take it from the preferences",
         std::string(R"("rules": {"maxGuardRise": 3.0}, )") + learnClient,
         [](PipelineConfiguration& c) {
             // A partial rules object keeps the members it gives and still takes the missing flag
             // from the preferences.
             c.preferences.numbers = RunPreferences::Numbers::learnClient;
             c.rules.maxGuardRise = 3.0;
             c.rules.judgesDigitClips = true;
         }},
        {"a null flag counts as not saved", std::string(R"("rules": {"judgesDigitClips": null}, )") + learnClient,
         [](PipelineConfiguration& c) {
             // A null flag counts as absent, so learnClient sets it.
             c.preferences.numbers = RunPreferences::Numbers::learnClient;
             c.rules.judgesDigitClips = true;
         }},
        {"a saved false stands against learnClient",
         std::string(R"("rules": {"judgesDigitClips": false}, )") + learnClient,
         [](PipelineConfiguration& c) { c.preferences.numbers = RunPreferences::Numbers::learnClient; }},
        {"a saved true stands against keepModel", std::string(R"("rules": {"judgesDigitClips": true}, )") + keepModel,
         [](PipelineConfiguration& c) { c.rules.judgesDigitClips = true; }},
        {"training without maxSteps has no step limit",
         R"("training": {"epochs": 1.5, "batch": 2, "accumulate": 8, "learningRate": 0.0002, "rank": 8,
                         "dropout": 0.1, "decoderOnly": true, "maxTokens": 128, "seed": 7})",
         [](PipelineConfiguration& c) {
             // A training block without `maxSteps` reads with no step limit, so the expected
             // configuration keeps its default there.
             c.training.epochs = 1.5;
             c.training.batch = 2;
             c.training.accumulate = 8;
             c.training.learningRate = 0.0002F;
             c.training.rank = 8;
             c.training.dropout = 0.1F;
             c.training.decoderOnly = true;
             c.training.maxTokens = 128;
             c.training.seed = 7;
         }},
        {"a whole number reads as a double", R"("heldOutShare": 1, "heldOutInput": "/check")",
         [](PipelineConfiguration& c) {
             // The integer 1 is accepted for a double field and compares equal to 1.0.
             c.heldOutShare = 1.0;
             c.heldOutInput = "/check";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case with no members adds nothing, so no trailing comma follows the paths.
        const std::string members = c.members.empty() ? requiredPaths : requiredPaths + ", " + c.members;
        // Default construction holds the defaults that reading is expected to fill in.
        PipelineConfiguration expected;
        expected.input = "/in/Записи";
        expected.pack = "/data/pack";
        expected.baseCheckpoint = "/data/ckpt";
        expected.baseRuntime = "/data/runtime";
        expected.work = "/runs/2026-11-09";
        c.expectedChange(expected);
        EXPECT_EQ(decode(members), expected);
    }
}

// Every one of these texts must make decoding throw `JsonError` rather than yield a partial
// configuration.
TEST(PipelineConfiguration, ReadingFailsOnMissingPathsAndWrongTypes) {
    struct Case {
        const char* name;
        std::string text;
    };
    // The object is opened with the five paths; each case closes it after its extra member.
    const std::string paths = "{" + requiredPaths;
    // Paths are required and may not be null. Training, when present, needs all its members, with
    // whole and non-negative counts. Preferences need all four names, spelled with exact case.
    const Case cases[] = {
        {"work missing",
         R"({"input": "/in", "pack": "/p", "baseCheckpoint": "/c", "baseRuntime": "/r", "heldOutShare": 0.2})"},
        {"input null", R"({"input": null, "pack": "/p", "baseCheckpoint": "/c", "baseRuntime": "/r", "work": "/w"})"},
        {"a path as a number",
         R"({"input": 5, "pack": "/p", "baseCheckpoint": "/c", "baseRuntime": "/r", "work": "/w"})"},
        {"not an object", R"(["input"])"},
        {"heldOutInput as a number", paths + R"(, "heldOutInput": 1})"},
        {"maskDigits as a text", paths + R"(, "maskDigits": "yes"})"},
        {"maskEdgesOfGivenClips as a number", paths + R"(, "maskEdgesOfGivenClips": 1})"},
        {"heldOutShare as a boolean", paths + R"(, "heldOutShare": true})"},
        {"mixPerClip as a text", paths + R"(, "mixPerClip": "0.2"})"},
        {"training empty", paths + R"(, "training": {}})"},
        {"training as a text", paths + R"(, "training": "default"})"},
        {"a fractional batch",
         paths + R"(, "training": {"epochs": 2, "batch": 4.5, "accumulate": 4, "learningRate": 0.0001, "rank": 32,
                                   "dropout": 0.05, "decoderOnly": false, "maxTokens": 256, "seed": 0}})"},
        {"a negative seed",
         paths + R"(, "training": {"epochs": 2, "batch": 4, "accumulate": 4, "learningRate": 0.0001, "rank": 32,
                                   "dropout": 0.05, "decoderOnly": false, "maxTokens": 256, "seed": -1}})"},
        {"rules as a text", paths + R"(, "rules": "strict"})"},
        {"a rule of the wrong type", paths + R"(, "rules": {"judgesDigitClips": "yes"}})"},
        {"a rise as a boolean", paths + R"(, "rules": {"maxGuardRise": false}})"},
        {"preferences without proof",
         paths + R"(, "preferences": {"goal": "balanced", "numbers": "keepModel", "length": "standard"}})"},
        {"preferences with an unknown name",
         paths + R"(, "preferences": {"goal": "Balanced", "numbers": "keepModel", "length": "standard",
                                      "proof": "strict"}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(Platform::Json::parse(c.text).get<PipelineConfiguration>(), Platform::JsonError);
    }
}

// Writing refuses NaN or infinity anywhere, including nested training and rules values, and throws
// before the target file is replaced.
TEST(PipelineConfiguration, NumbersThatAreNotFiniteAreNeverWritten) {
    struct Case {
        const char* name;
        std::function<void(PipelineConfiguration&)> spoil;
    };
    const Case cases[] = {
        {"heldOutShare", [](PipelineConfiguration& c) { c.heldOutShare = std::nan(""); }},
        {"silenceShare", [](PipelineConfiguration& c) { c.silenceShare = -std::numeric_limits<double>::infinity(); }},
        {"training epochs",
         [](PipelineConfiguration& c) { c.training.epochs = std::numeric_limits<double>::infinity(); }},
        {"training learning rate", [](PipelineConfiguration& c) { c.training.learningRate = std::nanf(""); }},
        {"a rule", [](PipelineConfiguration& c) { c.rules.maxGuardRise = std::nan(""); }},
    };
    TempFolder folder("configuration-finite");
    const auto file = folder / "configuration.json";
    // A valid file is written first, so each failed write can be checked against it.
    sample().write(file);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineConfiguration spoilt = sample();
        c.spoil(spoilt);
        EXPECT_THROW(spoilt.write(file), Platform::JsonError);
        // After the throw the earlier file reads back unchanged, and no partial sibling is left
        // behind.
        EXPECT_EQ(PipelineConfiguration::read(file), sample());
        EXPECT_FALSE(std::filesystem::exists(Platform::Files::partialSibling(file)));
    }
}

// A missing file gives `FileError`; a file cut to the first 40 characters of the golden text gives
// `JsonError`.
TEST(PipelineConfiguration, ReadingAFileThatIsNotThereOrNotJson) {
    TempFolder folder("configuration-read");
    EXPECT_THROW(PipelineConfiguration::read(folder / "configuration.json"), Platform::FileError);
    const auto torn = folder.write("configuration.json", golden("configuration.json").substr(0, 40));
    EXPECT_THROW(PipelineConfiguration::read(torn), Platform::JsonError);
}
