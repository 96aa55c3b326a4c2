// The training record's entries and text.
#include "QuillmarkCore/TrainingRecord.hpp"

#include "Platform/Json.hpp"

namespace QuillmarkCore::TrainingRecord {

nlohmann::json make(const FineTuneSettings& settings, const std::filesystem::path& source, std::int64_t clips,
                    const std::map<std::string, nlohmann::json>& extra) {
    // The settings' own coding already gives the floats their shortest decimal form.
    const nlohmann::json coded = settings;
    nlohmann::json record = {
        {"tool", "quillmark"},
        {"source", source.string()},
        {"clips", clips},
        {"epochs", settings.epochs},
        {"batch", settings.batch},
        {"accumulate", settings.accumulate},
        {"lr", coded.at("learningRate")},
        {"rank", settings.rank},
        {"dropout", coded.at("dropout")},
        {"decoder_only", settings.decoderOnly},
        {"max_steps", settings.maxSteps ? nlohmann::json(*settings.maxSteps) : nlohmann::json(nullptr)},
        {"max_tokens", settings.maxTokens},
        {"seed", settings.seed},
    };
    for (const auto& [key, value] : extra) {
        record[key] = value;
    }
    return record;
}

std::string text(const nlohmann::json& record) {
    const std::string plain = Platform::Json::pretty(record);
    // Outside strings the serialiser writes no "/", so escaping every one is exact.
    std::string escaped;
    escaped.reserve(plain.size() + 16);
    for (const char c : plain) {
        if (c == '/') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

}  // namespace QuillmarkCore::TrainingRecord
