/*
 * Codes a run configuration to and from JSON and stores it through RecordFile. The constructor and
 * apply derive several numbers from the user's preferences. Reading fills a fresh configuration
 * key by key, giving missing optional numbers and flags the default-constructed values, and
 * replaces the target only after every key has been read, so a failing read leaves it unchanged.
 * Files whose rules lack the digit-clip flag get it from the saved preferences.
 */
#include "ClientFineTune/PipelineConfiguration.hpp"

#include <nlohmann/json.hpp>

#include "ClientFineTune/RecordFile.hpp"
#include "Platform/Json.hpp"

namespace ClientFineTune {
namespace {

namespace Json = Platform::Json;
using nlohmann::json;

// A nested record that may be missing or null, read by its own rules when present.
template <typename Record>
Record optionalRecord(const json& object, const char* key) {
    // A missing or null key gives a default-constructed Record; any other value goes through the
    // Record's own from_json and may throw on a wrong type.
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) {
        return Record{};
    }
    return it->get<Record>();
}

// Whether the saved rules carry the digit-clip flag at all. Rules saved before the flag existed
// lack it, and then it follows from the preferences the run was made with.
bool savesDigitClipFlag(const json& object) {
    // Rules that are missing or not an object count as lacking the flag; so does a
    // "judgesDigitClips" that is not a boolean.
    const auto rules = object.find("rules");
    if (rules == object.end() || !rules->is_object()) {
        return false;
    }
    const auto flag = rules->find("judgesDigitClips");
    return flag != rules->end() && flag->is_boolean();
}

}  // namespace

PipelineConfiguration::PipelineConfiguration(std::string inputPath, std::string packFolder,
                                             std::string baseCheckpointFolder, std::string baseRuntimeFolder,
                                             std::string workFolder,
                                             const FineTuneData::RunPreferences& userPreferences)
    : input(std::move(inputPath)),
      pack(std::move(packFolder)),
      baseCheckpoint(std::move(baseCheckpointFolder)),
      baseRuntime(std::move(baseRuntimeFolder)),
      work(std::move(workFolder)) {
    // apply runs after the members are initialised, so the preference-derived fields overwrite
    // their defaults.
    apply(userPreferences);
}

void PipelineConfiguration::apply(const FineTuneData::RunPreferences& userPreferences) {
    preferences = userPreferences;
    const FineTuneData::RunPreferences::Values values = userPreferences.values();
    mixPerClip = values.mixPerClip;
    maskDigits = values.maskDigits;
    training.learningRate = values.learningRate;
    training.epochs = values.epochs;
    // The whole rules record is replaced, including judgesDigitClips, so earlier rules do not
    // survive a later apply.
    rules = values.rules;
}

void PipelineConfiguration::write(const std::filesystem::path& file) const { RecordFile::write(json(*this), file); }

PipelineConfiguration PipelineConfiguration::read(const std::filesystem::path& file) {
    return RecordFile::read(file).get<PipelineConfiguration>();
}

void to_json(json& out, const PipelineConfiguration& configuration) {
    // The settings' coding may refuse a number; it runs before out holds anything, as out may be the
    // object nlohmann::json's converting constructor is constructing, never destroyed when this throws.
    json training = configuration.training;
    out = json::object();
    out["input"] = configuration.input;
    if (configuration.heldOutInput) {
        out["heldOutInput"] = *configuration.heldOutInput;
    }
    out["pack"] = configuration.pack;
    out["baseCheckpoint"] = configuration.baseCheckpoint;
    out["baseRuntime"] = configuration.baseRuntime;
    out["work"] = configuration.work;
    out["heldOutShare"] = configuration.heldOutShare;
    out["mixPerClip"] = configuration.mixPerClip;
    out["silenceShare"] = configuration.silenceShare;
    out["maskDigits"] = configuration.maskDigits;
    out["maskEdgesOfGivenClips"] = configuration.maskEdgesOfGivenClips;
    out["training"] = std::move(training);
    out["rules"] = configuration.rules;
    out["preferences"] = configuration.preferences;
}

void from_json(const json& in, PipelineConfiguration& configuration) {
    // Supplies the fallback value for each optional number and flag.
    const PipelineConfiguration defaults;
    PipelineConfiguration read;
    read.input = Json::requiredString(in, "input");
    read.heldOutInput = Json::optionalString(in, "heldOutInput");
    read.pack = Json::requiredString(in, "pack");
    read.baseCheckpoint = Json::requiredString(in, "baseCheckpoint");
    read.baseRuntime = Json::requiredString(in, "baseRuntime");
    read.work = Json::requiredString(in, "work");
    read.heldOutShare = Json::optionalDouble(in, "heldOutShare").value_or(defaults.heldOutShare);
    read.mixPerClip = Json::optionalDouble(in, "mixPerClip").value_or(defaults.mixPerClip);
    read.silenceShare = Json::optionalDouble(in, "silenceShare").value_or(defaults.silenceShare);
    read.maskDigits = Json::optionalBool(in, "maskDigits").value_or(defaults.maskDigits);
    read.maskEdgesOfGivenClips =
        Json::optionalBool(in, "maskEdgesOfGivenClips").value_or(defaults.maskEdgesOfGivenClips);
    read.training = optionalRecord<QuillmarkCore::FineTuneSettings>(in, "training");
    read.rules = optionalRecord<FineTuneData::Verdict::Rules>(in, "rules");
    read.preferences = optionalRecord<FineTuneData::RunPreferences>(in, "preferences");
    // Runs after the preferences are read, as it depends on them. For example, a file without
    // "rules" whose numbers are learnClient reads with judgesDigitClips true, while a saved false
    // stays false even with learnClient.
    if (!savesDigitClipFlag(in)) {
        read.rules.judgesDigitClips = read.preferences.numbers == FineTuneData::RunPreferences::Numbers::learnClient;
    }
    // The target is assigned only here, once every key has been read without throwing.
    configuration = std::move(read);
}

}  // namespace ClientFineTune
