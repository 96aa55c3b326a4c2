/*
 * Checks that a pipeline report writes the golden JSON and reads back equal, and which JSON shapes
 * reading accepts. A rejected run's report is the base for every case. The optional training
 * minutes and package may be absent or null, while the runtime, data and verdict reasons are
 * required and strictly typed. Non-finite numbers make writing throw and leave the earlier file as
 * it was.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/PipelineReport.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

using namespace ClientFineTune;

namespace {

// A rejected run's report: no package, and training skipped on resume.
PipelineReport rejected() {
    PipelineReport report;
    report.data.recordings = 3;
    report.data.clientClips = 120;
    report.data.clientHours = 0.5;
    report.data.trainClips = 100;
    report.data.trainHours = 0.4;
    report.data.heldOutClips = 20;
    report.data.heldOutHours = 0.1;
    report.data.notes = {"2 recordings share a text/copy."};
    report.verdict.reasons = {"No gain: client WER 20.00% \u2192 20.00%."};
    report.verdict.client = FineTuneData::PairedComparison{20, 20.0, 20.0, 0.0, -1.5, 1.5};
    report.runtime = "/runs/2026-11-09/runtime";
    return report;
}

std::string golden(const char* name) {
    return Platform::Files::read(std::filesystem::path(ORVELIN_SOURCE_DIR) / "Tests/ClientFineTuneTests/Golden" / name);
}

nlohmann::json rejectedJson() { return nlohmann::json(rejected()); }

}  // namespace

// After the golden check, the optional training minutes and package path are set to prove that
// both are written and read back.
TEST(PipelineReport, WritesTheGoldenFileAndReadsItBack) {
    TempFolder folder("report");
    const auto file = folder / "report.json";
    rejected().write(file);
    EXPECT_EQ(Platform::Files::read(file), golden("report.json"));
    EXPECT_EQ(PipelineReport::read(file), rejected());

    PipelineReport packed = rejected();
    packed.verdict.accepted = true;
    packed.trainingMinutes = 42.25;
    packed.package = "/runs/2026-11-09/Orvelin-2026-11-09-1405.orvelinmodel";
    packed.write(file);
    const nlohmann::json written = Platform::Json::parse(Platform::Files::read(file));
    EXPECT_EQ(written.at("trainingMinutes"), 42.25);
    EXPECT_EQ(written.at("package"), "/runs/2026-11-09/Orvelin-2026-11-09-1405.orvelinmodel");
    EXPECT_EQ(PipelineReport::read(file), packed);
}

TEST(PipelineReport, ReadingRules) {
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> edit;
        bool reads;
    };
    // Null optional keys and unknown keys still read as the base report. Missing or null required
    // members, wrong types and fractional counts throw.
    const Case cases[] = {
        {"optional keys null", [](nlohmann::json& j) { j["trainingMinutes"] = nullptr, j["package"] = nullptr; }, true},
        {"extra keys", [](nlohmann::json& j) { j["comment"] = "kept by a later version"; }, true},
        {"no runtime", [](nlohmann::json& j) { j.erase("runtime"); }, false},
        {"runtime null", [](nlohmann::json& j) { j["runtime"] = nullptr; }, false},
        {"no data", [](nlohmann::json& j) { j.erase("data"); }, false},
        {"verdict without reasons", [](nlohmann::json& j) { j["verdict"].erase("reasons"); }, false},
        {"trainingMinutes as a text", [](nlohmann::json& j) { j["trainingMinutes"] = "42"; }, false},
        {"trainingMinutes as a boolean", [](nlohmann::json& j) { j["trainingMinutes"] = true; }, false},
        {"package as a number", [](nlohmann::json& j) { j["package"] = 1; }, false},
        {"a fractional clip count", [](nlohmann::json& j) { j["data"]["trainClips"] = 99.5; }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits a fresh JSON copy of the base report.
        nlohmann::json j = rejectedJson();
        c.edit(j);
        if (c.reads) {
            EXPECT_EQ(j.get<PipelineReport>(), rejected());
        } else {
            EXPECT_THROW(j.get<PipelineReport>(), Platform::JsonError);
        }
    }
}

TEST(PipelineReport, NumbersThatAreNotFiniteAreNeverWritten) {
    TempFolder folder("report-finite");
    const auto file = folder / "report.json";
    rejected().write(file);
    PipelineReport spoilt = rejected();
    spoilt.trainingMinutes = std::numeric_limits<double>::infinity();
    EXPECT_THROW(spoilt.write(file), Platform::JsonError);
    spoilt = rejected();
    // A NaN inside the optional client comparison is caught as well.
    spoilt.verdict.client->high = std::nan("");
    EXPECT_THROW(spoilt.write(file), Platform::JsonError);
    // Neither failed write replaced the file written first.
    EXPECT_EQ(PipelineReport::read(file), rejected());
}
