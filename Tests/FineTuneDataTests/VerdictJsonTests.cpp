/*
 * Checks how a Verdict converts to and from nlohmann::json. A full verdict round-trips through
 * text. guardSet and silence are left out when absent, and the optional parts read as absent when
 * null. Rules nested in a verdict may omit members. Any missing required member or wrong type
 * makes reading throw Platform::JsonError and leaves the target untouched. fullVerdict supplies
 * the starting point that each test serialises, then damages or compares.
 */
#include <gtest/gtest.h>

#include <functional>

#include "FineTuneData/Verdict.hpp"
#include "Platform/Json.hpp"

using namespace FineTuneData;

namespace {

// Sets every member, the optional ones included, so its JSON carries all twelve keys and each
// damage case below has something to remove.
Verdict fullVerdict() {
    Verdict verdict;
    verdict.accepted = true;
    verdict.reasons = {"Gain: client WER 20.00% \u2192 10.00% (-10.00 pt, 95% interval -12.00 to -8.00).",
                       "General speech kept: general WER 10.00% \u2192 10.25% (+0.25 pt)."};
    verdict.client = PairedComparison{40, 20.0, 10.0, -10.0, -12.0, -8.0};
    verdict.clientAll = PairedComparison{44, 21.5, 12.25, -9.25, -11.0, -7.5};
    verdict.clientDigitClips = 4;
    verdict.brokenBase = 2;
    verdict.brokenCandidate = 1;
    verdict.guardSet = PairedComparison{100, 10.0, 10.25, 0.25, -0.5, 1.0};
    verdict.droppedBase = 1.5;
    verdict.droppedCandidate = 2.0;
    // The six values map in order to clips, base, candidate, music, baseMusic and candidateMusic,
    // as the compact text checked below shows.
    verdict.silence = Verdict::Silence{30, 3.25, 5.0, 4, 25.0, 50.0};
    verdict.rules.maxGuardRise = 3.0;
    verdict.rules.judgesDigitClips = true;
    return verdict;
}

// nlohmann::json keeps object members in a std::map, so items() yields keys sorted, which is why
// the expected key lists are alphabetical.
std::vector<std::string> keys(const nlohmann::json& object) {
    std::vector<std::string> out;
    for (const auto& item : object.items()) {
        out.push_back(item.key());
    }
    return out;
}

}  // namespace

TEST(VerdictJson, RoundTripsWithAndWithoutOptionalParts) {
    const Verdict full = fullVerdict();
    const nlohmann::json json = full;
    EXPECT_EQ(keys(json), (std::vector<std::string>{"accepted", "brokenBase", "brokenCandidate", "client", "clientAll",
                                                    "clientDigitClips", "droppedBase", "droppedCandidate", "guardSet",
                                                    "reasons", "rules", "silence"}));
    EXPECT_EQ(Platform::Json::compact(json["silence"]),
              R"({"base":3.25,"baseMusic":25.0,"candidate":5.0,"candidateMusic":50.0,"clips":30,"music":4})");
    // Writing pretty text and parsing it back must give a verdict equal to the original, optional
    // parts and rules included.
    EXPECT_EQ(Platform::Json::parse(Platform::Json::pretty(json)).get<Verdict>(), full);

    // Built from client clips only: no guard comparison and no silence rates.
    const Verdict built({ScoredClip("a", 2, 10, 10, false)}, {ScoredClip("a", 1, 10, 10, false)}, {}, {}, {}, {}, {},
                        {});
    // Only client lists were given (pair "a", 2 errors before and 1 after), so guardSet and
    // silence stay absent and their keys are missing from the list below.
    const nlohmann::json partial = built;
    EXPECT_EQ(keys(partial),
              (std::vector<std::string>{"accepted", "brokenBase", "brokenCandidate", "client", "clientAll",
                                        "clientDigitClips", "droppedBase", "droppedCandidate", "reasons", "rules"}));
    EXPECT_EQ(Platform::Json::parse(Platform::Json::compact(partial)).get<Verdict>(), built);

    // Optional parts given as null read as absent.
    nlohmann::json nulls = partial;
    for (const char* key : {"client", "clientAll", "guardSet", "silence"}) {
        nulls[key] = nullptr;
    }
    // built had client and clientAll set, so after nulling they must read back reset; guardSet and
    // silence were already absent.
    Verdict absent = built;
    absent.client.reset();
    absent.clientAll.reset();
    EXPECT_EQ(nulls.get<Verdict>(), absent);
}

TEST(VerdictJson, RulesInsideAVerdictReadTolerantly) {
    nlohmann::json json = fullVerdict();
    // The one rule is given as the integer 3; it must read as 3.0 while every other rule keeps its
    // default.
    json["rules"] = nlohmann::json::object({{"maxGuardRise", 3}});
    Verdict::Rules expected;
    expected.maxGuardRise = 3.0;
    EXPECT_EQ(json.get<Verdict>().rules, expected);
}

TEST(VerdictJson, ReadingFailsAsAWhole) {
    const nlohmann::json good = fullVerdict();
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> damage;
    };
    // Every required top-level member is removed in turn, and inside "silence" all six members are
    // required as well.
    std::vector<Case> cases;
    for (const char* key : {"accepted", "reasons", "clientDigitClips", "brokenBase", "brokenCandidate", "droppedBase",
                            "droppedCandidate", "rules"}) {
        cases.push_back({key, [key](nlohmann::json& j) { j.erase(key); }});
    }
    for (const char* key : {"clips", "base", "candidate", "music", "baseMusic", "candidateMusic"}) {
        cases.push_back({key, [key](nlohmann::json& j) { j["silence"].erase(key); }});
    }
    cases.push_back({"accepted as text", [](nlohmann::json& j) { j["accepted"] = "true"; }});
    cases.push_back({"reasons as text", [](nlohmann::json& j) { j["reasons"] = "Gain"; }});
    cases.push_back({"reason not a text", [](nlohmann::json& j) { j["reasons"].push_back(3); }});
    cases.push_back({"fractional count", [](nlohmann::json& j) { j["brokenBase"] = 1.5; }});
    cases.push_back({"dropped as text", [](nlohmann::json& j) { j["droppedBase"] = "1.5"; }});
    cases.push_back({"rules null", [](nlohmann::json& j) { j["rules"] = nullptr; }});
    cases.push_back({"rule of wrong type", [](nlohmann::json& j) { j["rules"]["judgesDigitClips"] = "yes"; }});
    cases.push_back({"client incomplete", [](nlohmann::json& j) { j["client"].erase("high"); }});
    cases.push_back({"guard set as list", [](nlohmann::json& j) { j["guardSet"] = nlohmann::json::array(); }});
    cases.push_back({"silence as number", [](nlohmann::json& j) { j["silence"] = 3; }});
    // Wraps the whole verdict in an array so the top level is not an object.
    cases.push_back({"not an object", [](nlohmann::json& j) { j = nlohmann::json::array({j}); }});

    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        nlohmann::json damaged = good;
        c.damage(damaged);
        // A default Verdict receives the read; after the throw it must still equal Verdict(), so a
        // failed read writes no partial members.
        Verdict target;
        EXPECT_THROW(from_json(damaged, target), Platform::JsonError);
        EXPECT_EQ(target, Verdict());
    }
}
