/*
 * Writes and reads JSON record files. Before writing, every floating-point value in the tree is
 * checked to be finite, so nothing is written when one is not; the pretty text then replaces the
 * file atomically.
 */
#include "ClientFineTune/RecordFile.hpp"

#include <cmath>
#include <string>

#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace ClientFineTune::RecordFile {
namespace {

// The path in the error grows as it descends: a NaN at {"training":{"rate":…}} is reported as
// "training.rate", and the third element of a top-level array "a" as "a[2]".
void requireFinite(const nlohmann::json& value, const std::string& where) {
    if (value.is_number_float() && !std::isfinite(value.get<double>())) {
        throw Platform::JsonError("The value of \"" + where + "\" is not a finite number; it cannot be saved.");
    }
    if (value.is_object()) {
        for (const auto& [key, member] : value.items()) {
            requireFinite(member, where.empty() ? key : where + "." + key);
        }
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i) {
            requireFinite(value[i], where + "[" + std::to_string(i) + "]");
        }
    }
}

}  // namespace

void requireFinite(const nlohmann::json& value) { requireFinite(value, ""); }

void write(const nlohmann::json& value, const std::filesystem::path& file) {
    requireFinite(value);
    Platform::Files::writeAtomically(file, Platform::Json::pretty(value));
}

nlohmann::json read(const std::filesystem::path& file) { return Platform::Json::parse(Platform::Files::read(file)); }

// Turns every "/" into "\/", so "a/b" becomes "a\/b"; other characters pass through unchanged.
std::string escapingSlashes(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        if (c == '/') {
            escaped += "\\/";
        } else {
            escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace ClientFineTune::RecordFile
