/*
 * Turns the four run choices into fixed training values, and converts each choice to and from its
 * text name. values() takes the mix ratio, learning rate and guard limit from the goal, the epochs
 * from the length, and the digit and significance rules from the numbers and proof choices. The
 * silence and dropped limits are the same for every choice. Name lookup shares one template that
 * scans a case array for a matching raw value. JSON reading uses that lookup and rejects unknown
 * names with a message listing the allowed ones.
 */
#include "FineTuneData/RunPreferences.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <string>

#include "Platform/Json.hpp"

namespace FineTuneData {
namespace {

using Goal = RunPreferences::Goal;
using Numbers = RunPreferences::Numbers;
using Length = RunPreferences::Length;
using Proof = RunPreferences::Proof;

// Linear search that compares each case's raw value to the text exactly, so text differing only in
// letter case or spacing gives no value.
template <class Choice, std::size_t count>
std::optional<Choice> caseNamed(const std::array<Choice, count>& cases, std::string_view text) {
    const auto it = std::find_if(cases.begin(), cases.end(), [&](Choice c) { return rawValue(c) == text; });
    return it == cases.end() ? std::nullopt : std::optional(*it);
}

// Reads the string at key, where the JSON helper throws if it is missing or not text, then maps it
// to a case. An unknown name throws with the allowed names joined in array order, e.g. "one of
// strict, lenient".
template <class Choice, std::size_t count>
Choice requiredCase(const nlohmann::json& json, std::string_view key, const std::array<Choice, count>& cases) {
    const std::string text = Platform::Json::requiredString(json, key);
    if (const auto choice = caseNamed(cases, text)) {
        return *choice;
    }
    std::string names;
    for (const Choice c : cases) {
        names += names.empty() ? "" : ", ";
        names += rawValue(c);
    }
    throw Platform::JsonError(fmt::format("The value of \"{}\" must be one of {}.", key, names));
}

}  // namespace

RunPreferences::Values RunPreferences::values() const {
    Values values;
    switch (goal) {
        case Goal::ownVoice:
            values.mixPerClip = 0.0;
            values.learningRate = 1e-4F;
            values.rules.maxGuardRise = 3.0;
            break;
        case Goal::balanced:
            values.mixPerClip = 0.2;
            values.learningRate = 1e-4F;
            values.rules.maxGuardRise = 0.5;
            break;
        case Goal::careful:
            values.mixPerClip = 0.5;
            values.learningRate = 5e-5F;
            values.rules.maxGuardRise = 0.2;
            break;
    }
    values.epochs = FineTuneData::epochs(length);
    // keepModel masks digits in the build and leaves digit clips unjudged, while learnClient does
    // the reverse, so exactly one of these two flags is set.
    values.maskDigits = numbers == Numbers::keepModel;
    values.rules.judgesDigitClips = numbers == Numbers::learnClient;
    values.rules.requireSignificantGain = proof == Proof::strict;
    values.rules.maxSilenceRise = 2.0;
    values.rules.maxDroppedRise = 1.0;
    return values;
}

double epochs(Length length) {
    switch (length) {
        case Length::quick:
            return 1.0;
        case Length::standard:
            return 2.0;
        case Length::thorough:
            return 3.0;
    }
    // Reached only for a value outside the enum's cases, e.g. one cast from an integer, and then
    // gives standard's two epochs.
    return 2.0;
}

std::string_view rawValue(Goal goal) {
    switch (goal) {
        case Goal::ownVoice:
            return "ownVoice";
        case Goal::balanced:
            return "balanced";
        case Goal::careful:
            return "careful";
    }
    return "balanced";
}

// Any value other than learnClient reads as keepModel.
std::string_view rawValue(Numbers numbers) { return numbers == Numbers::learnClient ? "learnClient" : "keepModel"; }

std::string_view rawValue(Length length) {
    switch (length) {
        case Length::quick:
            return "quick";
        case Length::standard:
            return "standard";
        case Length::thorough:
            return "thorough";
    }
    return "standard";
}

std::string_view rawValue(Proof proof) { return proof == Proof::lenient ? "lenient" : "strict"; }

std::optional<Goal> goalNamed(std::string_view text) { return caseNamed(allGoals, text); }

std::optional<Numbers> numbersNamed(std::string_view text) { return caseNamed(allNumbers, text); }

std::optional<Length> lengthNamed(std::string_view text) { return caseNamed(allLengths, text); }

std::optional<Proof> proofNamed(std::string_view text) { return caseNamed(allProofs, text); }

void to_json(nlohmann::json& json, const RunPreferences& preferences) {
    json = nlohmann::json{{"goal", rawValue(preferences.goal)},
                          {"numbers", rawValue(preferences.numbers)},
                          {"length", rawValue(preferences.length)},
                          {"proof", rawValue(preferences.proof)}};
}

void from_json(const nlohmann::json& json, RunPreferences& preferences) {
    RunPreferences read;
    read.goal = requiredCase(json, "goal", allGoals);
    read.numbers = requiredCase(json, "numbers", allNumbers);
    read.length = requiredCase(json, "length", allLengths);
    read.proof = requiredCase(json, "proof", allProofs);
    // All four keys are read into a local first, so a throw on any of them leaves preferences
    // untouched.
    preferences = read;
}

}  // namespace FineTuneData
