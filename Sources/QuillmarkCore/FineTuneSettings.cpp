// JSON coding of the fine-tuning settings.
#include "QuillmarkCore/FineTuneSettings.hpp"

#include "Platform/Json.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace QuillmarkCore {
namespace {

// The double whose shortest decimal text is that of the float, so that the file shows the value
// the user chose and reading it back gives the same float.
double shortestDecimal(float value) {
    if (!std::isfinite(value)) {
        throw Platform::JsonError("a fine-tuning setting is not a finite number");
    }
    std::array<char, 32> text{};
    const auto written = std::to_chars(text.data(), text.data() + text.size(), value);
    double result = 0;
    std::from_chars(text.data(), written.ptr, result);
    return result;
}

float singlePrecision(const nlohmann::json& json, std::string_view key) {
    const double value = Platform::Json::requiredDouble(json, key);
    if (std::fabs(value) > static_cast<double>(std::numeric_limits<float>::max())) {
        throw Platform::JsonError("\"" + std::string(key) + "\" is out of range for a single-precision number");
    }
    return static_cast<float>(value);
}

}  // namespace

void to_json(nlohmann::json& json, const FineTuneSettings& settings) {
    // Checked before json holds anything: nlohmann::json's converting constructor calls this on the
    // object it is constructing, which is never destroyed when this throws.
    const double learningRate = shortestDecimal(settings.learningRate);
    const double dropout = shortestDecimal(settings.dropout);
    json = nlohmann::json::object();
    json["epochs"] = settings.epochs;
    json["batch"] = settings.batch;
    json["accumulate"] = settings.accumulate;
    json["learningRate"] = learningRate;
    json["rank"] = settings.rank;
    json["dropout"] = dropout;
    json["decoderOnly"] = settings.decoderOnly;
    if (settings.maxSteps) {
        json["maxSteps"] = *settings.maxSteps;
    }
    json["maxTokens"] = settings.maxTokens;
    json["seed"] = settings.seed;
}

void from_json(const nlohmann::json& json, FineTuneSettings& settings) {
    using namespace Platform::Json;
    FineTuneSettings read;
    read.epochs = requiredDouble(json, "epochs");
    read.batch = requiredInt(json, "batch");
    read.accumulate = requiredInt(json, "accumulate");
    read.learningRate = singlePrecision(json, "learningRate");
    read.rank = requiredInt(json, "rank");
    read.dropout = singlePrecision(json, "dropout");
    read.decoderOnly = requiredBool(json, "decoderOnly");
    read.maxSteps = optionalInt(json, "maxSteps");
    read.maxTokens = requiredInt(json, "maxTokens");
    read.seed = requiredUInt(json, "seed");
    settings = read;
}

}  // namespace QuillmarkCore
