// The JSON form of an export's per-constant report. JSON has no infinities or not-a-number, so
// those differences are written as text that reads back to the same value.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "Platform/Json.hpp"

namespace DarrowvaneCore {
namespace {

// Finite values go out as JSON numbers, while NaN and the infinities become the strings "nan",
// "inf" and "-inf", because JSON has no literal for them. For example, an infinite
// templateDifference is written as "inf".
nlohmann::json number(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    return value;
}

// The reverse of number: it accepts a JSON number or one of the three strings number writes, so a
// report read back gives the same doubles.
double readNumber(const nlohmann::json& json, std::string_view key) {
    const nlohmann::json& value = Platform::Json::member(json, key);
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (text == "nan") {
            return std::numeric_limits<double>::quiet_NaN();
        }
        if (text == "inf" || text == "-inf") {
            return text == "inf" ? std::numeric_limits<double>::infinity() : -std::numeric_limits<double>::infinity();
        }
        // Any other string is rejected and the key is named. A non-string value is left to
        // requiredDouble's own check below.
        throw Platform::JsonError(fmt::format("The value of \"{}\" must be a number.", key));
    }
    return Platform::Json::requiredDouble(json, key);
}

}  // namespace

// Writes a fresh object, so any members already in `json` are dropped. "outliers" is written only
// when the report holds a count, which matches the optionalInt read in from_json.
void to_json(nlohmann::json& json, const Darrowvaneer::TensorReport& report) {
    json = nlohmann::json::object();
    json["component"] = report.component;
    json["variable"] = report.variable;
    json["source"] = report.source;
    json["kind"] = report.kind;
    json["elements"] = report.elements;
    json["templateDifference"] = number(report.templateDifference);
    json["quantizationError"] = number(report.quantizationError);
    if (report.outliers) {
        json["outliers"] = *report.outliers;
    }
}

// Every field but outliers is required. A missing or mistyped member throws from the
// Platform::Json helpers, leaving the report partly filled.
void from_json(const nlohmann::json& json, Darrowvaneer::TensorReport& report) {
    report.component = Platform::Json::requiredString(json, "component");
    report.variable = Platform::Json::requiredString(json, "variable");
    report.source = Platform::Json::requiredString(json, "source");
    report.kind = Platform::Json::requiredString(json, "kind");
    report.elements = Platform::Json::requiredInt(json, "elements");
    report.templateDifference = readNumber(json, "templateDifference");
    report.quantizationError = readNumber(json, "quantizationError");
    report.outliers = Platform::Json::optionalInt(json, "outliers");
}

}  // namespace DarrowvaneCore
