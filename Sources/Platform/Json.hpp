// JSON conventions of the project's files: keys sorted (nlohmann's default object), "/" not
// escaped, invalid UTF-8 in strings replaced by U+FFFD, pretty output for files people read,
// compact output for JSON Lines. Readers are strict: a missing key or a value of the wrong type
// throws JsonError naming the key.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace Json {

// Parses a whole JSON text; throws JsonError describing where it is malformed.
nlohmann::json parse(std::string_view text);

// Indented by two spaces, ending with a line feed.
std::string pretty(const nlohmann::json& value);
// One line, no spaces, no trailing line feed. U+2028, U+2029 and U+0085 inside strings are
// written as \u escapes so that a reader splitting lines at them still sees whole records.
std::string compact(const nlohmann::json& value);

// The object's member `key`, which must exist; throws JsonError otherwise or when `object`
// is not an object.
const nlohmann::json& member(const nlohmann::json& object, std::string_view key);

// Typed reads of a required member. Integers must be whole numbers in range; doubles accept
// any number.
std::string requiredString(const nlohmann::json& object, std::string_view key);
bool requiredBool(const nlohmann::json& object, std::string_view key);
std::int64_t requiredInt(const nlohmann::json& object, std::string_view key);
std::uint64_t requiredUInt(const nlohmann::json& object, std::string_view key);
double requiredDouble(const nlohmann::json& object, std::string_view key);

// Typed reads of an optional member: no value when absent or null, JsonError when of the wrong type.
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInt(const nlohmann::json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key);

}  // namespace Json
}  // namespace Platform
