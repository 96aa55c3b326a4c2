// `cmake --install` of the build into a temporary prefix: the runner and the input and resource
// tools land in bin, the data manifest in bin/Resources, and the installed runner looks for its
// resources folder in that same installation.
#include <gtest/gtest.h>

#include <FineTuneData/DataManifest.hpp>
#include <Platform/ExternalProgram.hpp>
#include <Platform/Files.hpp>
#include <filesystem>
#include <string>

#include "../Support/TempFolder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(InstallEndToEnd, TheInstalledRunnerFindsTheResourcesOfItsPrefix) {
    const TempFolder prefix("install-e2e");
    Platform::runExternalProgram(
        {ORVELIN_CMAKE_COMMAND, "--install", ORVELIN_BINARY_DIR, "--prefix", prefix.path().string()},
        {.time = std::chrono::minutes(5)});

    for (const char* tool : {"orvelin-finetune-cli", "make-client-input", "make-resource-pack", "make-tiny-checkpoint",
                             "make-template-runtime"}) {
        EXPECT_TRUE(fs::is_regular_file(prefix / "bin" / tool)) << tool;
    }
    const fs::path manifest = prefix / "bin" / "Resources" / "FineTuneData.json";
    ASSERT_TRUE(fs::is_regular_file(manifest));
    EXPECT_EQ(Platform::Files::read(manifest),
              Platform::Files::read(fs::path(ORVELIN_SOURCE_DIR) / "Resources" / "FineTuneData.json"));
    EXPECT_FALSE(FineTuneData::DataManifest::read(manifest).parts.empty());

    const std::string help =
        Platform::runExternalProgram({(prefix / "bin" / "orvelin-finetune-cli").string(), "--help"});
    EXPECT_NE(help.find("by default " + (prefix / "bin" / "Resources" / "FineTuneResources").string()),
              std::string::npos)
        << help;
    // Without --resources the installed runner takes that folder; here there is none, and it says so.
    try {
        Platform::runExternalProgram({(prefix / "bin" / "orvelin-finetune-cli").string(), "--input",
                                      (prefix / "recordings").string(), "--runs", (prefix / "runs").string()});
        ADD_FAILURE() << "a run without resources succeeded";
    } catch (const Platform::ExternalProgramError& error) {
        EXPECT_EQ(error.errorCase(), Platform::ExternalProgramError::Case::failed);
        EXPECT_NE(std::string(error.what()).find((prefix / "bin" / "Resources" / "FineTuneResources").string()),
                  std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(fs::exists(prefix / "runs"));
}

}  // namespace
