// The package's descriptor, its error texts and its file name.
#include <fmt/format.h>

#include <ctime>
#include <nlohmann/json.hpp>

#include "ClientFineTune/ModelPackage.hpp"
#include "Platform/Json.hpp"

namespace ClientFineTune::ModelPackage {

// Writes all eleven fields under the keys from_json requires, so a written descriptor reads back
// equal. The key order in the output comes from nlohmann::json's sorted object type, not from the
// order of this list.
void to_json(nlohmann::json& json, const Descriptor& d) {
    json = nlohmann::json{{"id", d.id},
                          {"name", d.name},
                          {"version", d.version},
                          {"summary", d.summary},
                          {"languages", d.languages},
                          {"runtime", d.runtime},
                          {"format", d.format},
                          {"minimumOS", d.minimumOS},
                          {"minimumMemoryGB", d.minimumMemoryGB},
                          {"recommended", d.recommended},
                          {"baseModelID", d.baseModelID}};
}

void from_json(const nlohmann::json& json, Descriptor& d) {
    namespace Json = Platform::Json;
    // Fields are read into a fresh Descriptor and moved into d only at the end, so a missing or
    // mistyped key throws with d left unchanged.
    Descriptor read;
    read.id = Json::requiredString(json, "id");
    read.name = Json::requiredString(json, "name");
    read.version = Json::requiredString(json, "version");
    read.summary = Json::requiredString(json, "summary");
    const nlohmann::json& languages = Json::member(json, "languages");
    if (!languages.is_array()) {
        throw Platform::JsonError("The value of \"languages\" must be a list of texts.");
    }
    // The default list holds "ru"; it is cleared so the result is exactly the array read, and an
    // empty array yields no languages at all.
    read.languages.clear();
    for (const auto& language : languages) {
        // A single element that is not text rejects the whole list, with the same message as a
        // value that is not an array.
        if (!language.is_string()) {
            throw Platform::JsonError("The value of \"languages\" must be a list of texts.");
        }
        read.languages.push_back(language.get<std::string>());
    }
    read.runtime = Json::requiredString(json, "runtime");
    read.format = Json::requiredString(json, "format");
    read.minimumOS = Json::requiredString(json, "minimumOS");
    read.minimumMemoryGB = Json::requiredInt(json, "minimumMemoryGB");
    read.recommended = Json::requiredBool(json, "recommended");
    read.baseModelID = Json::requiredString(json, "baseModelID");
    d = std::move(read);
}

PackageError::PackageError(Case errorCase, std::string value, const std::string& message)
    : std::runtime_error(message), case_(errorCase), value_(std::move(value)) {}

PackageError PackageError::emptyFile(const std::string& entryPath) {
    return {Case::emptyFile, entryPath, "Empty file in the model: " + entryPath};
}

PackageError PackageError::link(const std::string& path) { return {Case::link, path, "Link in the model: " + path}; }

PackageError PackageError::unreadable(const std::string& path) {
    return {Case::unreadable, path, "Cannot read " + path};
}

PackageError PackageError::incomplete(const std::string& component) {
    return {Case::incomplete, component, "The model is incomplete: " + component + " is missing"};
}

PackageError PackageError::unwritable(const std::string& description) {
    return {Case::unwritable, description, "Cannot write the model file: " + description};
}

std::string fileName(std::chrono::system_clock::time_point trainedAt) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(trainedAt);
    // localtime_r writes into this local tm rather than a shared static buffer, so concurrent
    // callers do not overwrite each other's fields.
    std::tm local{};
    localtime_r(&seconds, &local);
    // tm_year counts from 1900 and tm_mon from 0, hence +1900 and +1; hour and minute are joined
    // without a separator, so 9:05 becomes "0905".
    return fmt::format("Orvelin-{:04}-{:02}-{:02}-{:02}{:02}.{}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                       local.tm_hour, local.tm_min, fileExtension);
}

}  // namespace ClientFineTune::ModelPackage
