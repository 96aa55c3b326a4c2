// The settings of one fine-tuning run and their JSON form, as the pipeline stores them in its run
// configuration. Reading is strict: every key but "maxSteps" must be present with the right kind.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>

namespace QuillmarkCore {

struct FineTuneSettings {
    double epochs = 2.0;                 // passes over the examples when maxSteps is absent
    std::int64_t batch = 4;              // examples per batch
    std::int64_t accumulate = 4;         // batches per optimiser step
    float learningRate = 0.0001F;        // peak learning rate
    std::int64_t rank = 32;              // adapter rank; alpha is twice the rank
    float dropout = 0.05F;               // adapter dropout
    bool decoderOnly = false;            // adapters on the decoder's projections only
    std::optional<std::int64_t> maxSteps;  // exact number of optimiser steps when present
    std::int64_t maxTokens = 256;        // longest token sequence and batch row length
    std::uint64_t seed = 0;              // seed of the adapters' initialisation and the example order

    bool operator==(const FineTuneSettings&) const = default;
};

// Every field under its own name; "maxSteps" is left out when absent. The two single-precision
// fields are written with their shortest decimal form ("0.0001", not 9.999999747378752e-05).
void to_json(nlohmann::json& json, const FineTuneSettings& settings);
// Requires every key but "maxSteps" (absent or null gives no value); a missing key or a value of
// the wrong kind throws Platform::JsonError naming the key.
void from_json(const nlohmann::json& json, FineTuneSettings& settings);

}  // namespace QuillmarkCore
