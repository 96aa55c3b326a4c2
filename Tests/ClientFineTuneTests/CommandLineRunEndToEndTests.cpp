// The command-line job as scripts/run drives it: orvelin-finetune-cli on generated recordings and
// resources runs from start to report and prints it; called again with the same arguments it reuses
// the finished run instead of training again.
#include <gtest/gtest.h>

#include <ClientFineTune/PipelineReport.hpp>
#include <Platform/ExternalProgram.hpp>
#include <Platform/Files.hpp>
#include <filesystem>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"
#include "EndToEndInputs.hpp"

namespace {

namespace fs = std::filesystem;

const fs::path runner = fs::path(ORVELIN_BINARY_DIR) / "Tools" / "PipelineRunner" / "orvelin-finetune-cli";

std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back(entry.path());
    }
    return found;
}

TEST(CommandLineRunEndToEnd, RunsToTheReportAndTheSecondCallReusesTheFinishedRun) {
    ASSERT_TRUE(fs::exists(runner)) << runner;
    const TempFolder folder("command-line-e2e");
    EndToEndInputs::make(folder.path());
    folder.write("resources.json",
                 R"({"pack": "pack", "baseCheckpoint": "base-checkpoint", "baseRuntime": "base-runtime"})");
    // The same short training as the other end-to-end runs: two steps of two examples.
    const std::vector<std::string> command{runner.string(),
                                           "--input",
                                           (folder / "input").string(),
                                           "--resources",
                                           folder.path().string(),
                                           "--runs",
                                           (folder / "runs").string(),
                                           "--steps",
                                           "2",
                                           "--batch",
                                           "2"};
    const Platform::ExternalProgramLimits limits{.time = std::chrono::minutes(20)};

    const std::string first = Platform::runExternalProgram(command, limits);
    const std::vector<fs::path> runs = entries(folder / "runs");
    ASSERT_EQ(runs.size(), 1u) << first;
    const fs::path run = runs.front();
    const std::string report = Platform::Files::read(run / "report.md");
    EXPECT_NE(first.find("Starting a new run in " + run.string() + "."), std::string::npos) << first;
    for (const char* stage : {"== Stage 1 of 5: data ==", "== Stage 2 of 5: training ==", "== Stage 3 of 5: export ==",
                              "== Stage 4 of 5: evaluation ==", "== Stage 5 of 5: verdict =="}) {
        EXPECT_NE(first.find(stage), std::string::npos) << stage;
    }
    EXPECT_NE(first.find("100%  step 2 of 2"), std::string::npos) << first;
    EXPECT_TRUE(first.ends_with("Report:     " + (run / "report.md").string() + "\n\n" + report)) << first;
    EXPECT_TRUE(fs::exists(run / "report.json"));
    // The finished run keeps its reports and results; the bulky intermediates are gone.
    EXPECT_FALSE(fs::exists(run / "checkpoint"));
    EXPECT_FALSE(fs::exists(run / "data"));

    const std::string second = Platform::runExternalProgram(command, limits);
    EXPECT_TRUE(second.starts_with("Reusing the finished run in " + run.string() + ":")) << second;
    EXPECT_EQ(second.find("== Stage"), std::string::npos) << second;
    EXPECT_TRUE(second.ends_with(report)) << second;
    EXPECT_EQ(entries(folder / "runs").size(), 1u);
}

}  // namespace
