// The four plain choices a user makes for a run instead of training numbers, and the fixed table
// that turns them into the dataset and training values and the verdict's acceptance rules.
#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

#include "FineTuneData/Verdict.hpp"

namespace FineTuneData {

struct RunPreferences {
    // How far the model may move towards the client's voice at the cost of general speech.
    enum class Goal { ownVoice, balanced, careful };
    // Whether spoken digits are masked out of training and of the judged comparison, or learned and judged.
    enum class Numbers { keepModel, learnClient };
    // How many epochs to train.
    enum class Length { quick, standard, thorough };
    // Whether the client gain must be statistically significant.
    enum class Proof { strict, lenient };

    // The numbers one set of preferences gives.
    struct Values {
        double mixPerClip = 0;    // general-speech clips mixed in per client clip
        float learningRate = 0;   // learning rate of the training settings
        double epochs = 0;        // training epochs
        bool maskDigits = false;  // mask digits of the client's clips in the dataset build
        Verdict::Rules rules;     // acceptance rules of the run

        bool operator==(const Values&) const = default;
    };

    Goal goal = Goal::balanced;
    Numbers numbers = Numbers::keepModel;
    Length length = Length::standard;
    Proof proof = Proof::strict;

    // The values of these choices by the fixed table; never throws.
    Values values() const;

    bool operator==(const RunPreferences&) const = default;
};

// Training epochs of a length: quick 1, standard 2, thorough 3.
double epochs(RunPreferences::Length length);

// Every case of each choice, in the order the run-settings screen lists them.
inline constexpr std::array allGoals{RunPreferences::Goal::ownVoice, RunPreferences::Goal::balanced,
                                     RunPreferences::Goal::careful};
inline constexpr std::array allNumbers{RunPreferences::Numbers::keepModel, RunPreferences::Numbers::learnClient};
inline constexpr std::array allLengths{RunPreferences::Length::quick, RunPreferences::Length::standard,
                                       RunPreferences::Length::thorough};
inline constexpr std::array allProofs{RunPreferences::Proof::strict, RunPreferences::Proof::lenient};

// The text value of a case: exactly its case name ("ownVoice", "keepModel", ...).
std::string_view rawValue(RunPreferences::Goal goal);
std::string_view rawValue(RunPreferences::Numbers numbers);
std::string_view rawValue(RunPreferences::Length length);
std::string_view rawValue(RunPreferences::Proof proof);

// The case named exactly `text`; no value for any other text.
std::optional<RunPreferences::Goal> goalNamed(std::string_view text);
std::optional<RunPreferences::Numbers> numbersNamed(std::string_view text);
std::optional<RunPreferences::Length> lengthNamed(std::string_view text);
std::optional<RunPreferences::Proof> proofNamed(std::string_view text);

// JSON object with the keys "goal", "numbers", "length" and "proof", each its case name. Reading
// requires all four; a missing key, a non-text value or an unknown name throws Platform::JsonError
// and nothing is taken from the object.
void to_json(nlohmann::json& json, const RunPreferences& preferences);
void from_json(const nlohmann::json& json, RunPreferences& preferences);

}  // namespace FineTuneData
