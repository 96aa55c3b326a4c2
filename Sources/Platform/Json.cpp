/*
 * Parses and prints JSON through nlohmann and turns its failures into JsonError. Strict typed
 * readers fetch members by key. Required readers go through member(), which throws when the key is
 * absent. Optional readers go through find(), which treats absent and null alike as no value. Both
 * then pass the value to the same as* converters, so a null required value fails as the wrong
 * type. compact() post-processes dump output so that line separators never appear raw.
 */
#include "Platform/Json.hpp"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace Platform::Json {
namespace {

using nlohmann::json;

// Returns nullptr for a missing key and for a null value alike, so optional reads see both as
// absent. A non-object throws instead.
const json* find(const json& object, std::string_view key) {
    if (!object.is_object()) {
        throw JsonError(fmt::format("Expected a JSON object holding \"{}\".", key));
    }
    const auto it = object.find(std::string(key));
    if (it == object.end() || it->is_null()) {
        return nullptr;
    }
    return &*it;
}

[[noreturn]] void wrongType(std::string_view key, std::string_view expected) {
    throw JsonError(fmt::format("The value of \"{}\" must be {}.", key, expected));
}

std::string asString(const json& v, std::string_view key) {
    if (!v.is_string()) {
        wrongType(key, "a string");
    }
    return v.get<std::string>();
}

bool asBool(const json& v, std::string_view key) {
    if (!v.is_boolean()) {
        wrongType(key, "true or false");
    }
    return v.get<bool>();
}

// Whole numbers written as floats are accepted: 3.0 gives 3, while 3.5 is rejected. An unsigned
// value above the int64 maximum is rejected as out of range.
std::int64_t asInt(const json& v, std::string_view key) {
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            wrongType(key, "a whole number in range");
        }
        return static_cast<std::int64_t>(u);
    }
    if (v.is_number_integer()) {
        return v.get<std::int64_t>();
    }
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The 9.2e18 bound stays below the int64 maximum (about 9.22e18), so the cast below is
        // always in range. For example, 1e19 is rejected.
        if (std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < 9.2e18) {
            return static_cast<std::int64_t>(d);
        }
    }
    // Reached for strings, booleans, arrays, objects and floats that are not whole.
    wrongType(key, "a whole number");
}

double asDouble(const json& v, std::string_view key) {
    if (!v.is_number()) {
        wrongType(key, "a number");
    }
    return v.get<double>();
}

}  // namespace

json parse(std::string_view text) {
    try {
        return json::parse(text.begin(), text.end());
    } catch (const json::parse_error& e) {
        // e.byte is the parser's position in the input.
        throw JsonError(fmt::format("The JSON text is malformed at byte {}.", e.byte));
    } catch (const json::out_of_range&) {
        // nlohmann reports a number beyond the range of double ("1e999") this way, not as a parse error.
        throw JsonError("The JSON text holds a number too large to read.");
    }
}

std::string pretty(const json& value) {
    // Indent 2; non-ASCII is kept as UTF-8 (ensure_ascii false); invalid UTF-8 becomes U+FFFD.
    return value.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string compact(const json& value) {
    // An indent of -1 gives single-line output with no spaces.
    const std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. Outside strings the dumped text is
        // ASCII, so these bytes only occur inside strings. The bounds check keeps the lookahead
        // inside the text.
        if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) {
            out += "\\u0085";
            i += 1;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

// Unlike find(), a null member is returned, and the typed reads then reject it as the wrong type.
const json& member(const json& object, std::string_view key) {
    if (!object.is_object()) {
        throw JsonError(fmt::format("Expected a JSON object holding \"{}\".", key));
    }
    const auto it = object.find(std::string(key));
    if (it == object.end()) {
        throw JsonError(fmt::format("The key \"{}\" is missing.", key));
    }
    return *it;
}

std::string requiredString(const json& object, std::string_view key) {
    return asString(member(object, key), key);
}

bool requiredBool(const json& object, std::string_view key) {
    return asBool(member(object, key), key);
}

std::int64_t requiredInt(const json& object, std::string_view key) {
    return asInt(member(object, key), key);
}

std::uint64_t requiredUInt(const json& object, std::string_view key) {
    const json& v = member(object, key);
    // Unsigned values are taken as they are, so values up to the uint64 maximum are accepted.
    // Other values go through asInt(): -1 is rejected below, and 2.0 gives 2.
    if (v.is_number_unsigned()) {
        return v.get<std::uint64_t>();
    }
    const std::int64_t i = asInt(v, key);
    if (i < 0) {
        wrongType(key, "a whole number not below 0");
    }
    return static_cast<std::uint64_t>(i);
}

double requiredDouble(const json& object, std::string_view key) {
    return asDouble(member(object, key), key);
}

std::optional<std::string> optionalString(const json& object, std::string_view key) {
    const json* v = find(object, key);
    return v ? std::optional(asString(*v, key)) : std::nullopt;
}

std::optional<bool> optionalBool(const json& object, std::string_view key) {
    const json* v = find(object, key);
    return v ? std::optional(asBool(*v, key)) : std::nullopt;
}

std::optional<std::int64_t> optionalInt(const json& object, std::string_view key) {
    const json* v = find(object, key);
    return v ? std::optional(asInt(*v, key)) : std::nullopt;
}

std::optional<double> optionalDouble(const json& object, std::string_view key) {
    const json* v = find(object, key);
    return v ? std::optional(asDouble(*v, key)) : std::nullopt;
}

}  // namespace Platform::Json
