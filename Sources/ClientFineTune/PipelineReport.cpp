/*
 * Codes a run report to and from JSON and stores it through RecordFile, which refuses non-finite
 * numbers before writing anything. Reading builds a fresh report and assigns it only after all
 * keys are read, so a failing read leaves the target unchanged.
 */
#include "ClientFineTune/PipelineReport.hpp"

#include <nlohmann/json.hpp>

#include "ClientFineTune/RecordFile.hpp"
#include "Platform/Json.hpp"

namespace ClientFineTune {

namespace Json = Platform::Json;
using nlohmann::json;

void PipelineReport::write(const std::filesystem::path& file) const { RecordFile::write(json(*this), file); }

PipelineReport PipelineReport::read(const std::filesystem::path& file) {
    return RecordFile::read(file).get<PipelineReport>();
}

void to_json(json& out, const PipelineReport& report) {
    out = json::object();
    out["data"] = report.data;
    out["verdict"] = report.verdict;
    out["runtime"] = report.runtime;
    // Optional fields are written only when present, which the reader then takes back as none.
    if (report.trainingMinutes) {
        out["trainingMinutes"] = *report.trainingMinutes;
    }
    if (report.package) {
        out["package"] = *report.package;
    }
}

void from_json(const json& in, PipelineReport& report) {
    PipelineReport read;
    read.data = Json::member(in, "data").get<FineTuneData::ClientDataset::Summary>();
    read.verdict = Json::member(in, "verdict").get<FineTuneData::Verdict>();
    read.runtime = Json::requiredString(in, "runtime");
    read.trainingMinutes = Json::optionalDouble(in, "trainingMinutes");
    read.package = Json::optionalString(in, "package");
    report = std::move(read);
}

}  // namespace ClientFineTune
