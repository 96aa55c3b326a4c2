/*
 * Tests how FineTuneResources finds and checks the files a fine-tuning run needs: a pack with
 * mix.jsonl and guard.jsonl, a base checkpoint with model.safetensors and tokenizer.json, and a
 * runtime with two .mlmodelc folders, all named by a resources.json. Helpers build such folders
 * inside a per-test sandbox and can leave chosen items out. messageOf turns the result of locate,
 * which is either resources or a stored exception, into one string for comparison. The cases fix
 * the order in which missing files are reported, how paths in resources.json are joined and
 * trimmed, and which place locate prefers: the application folder, a settings folder or data
 * installed through DataInstaller.
 */
#include "FineTuneData/FineTuneResources.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "DataPartFixtures.hpp"
#include "FineTuneData/DataInstaller.hpp"
#include "ManualExecutor.hpp"
#include "Platform/Json.hpp"

using namespace FineTuneData;
using FineTuneDataTesting::DataPartFixtures;
using FineTuneDataTesting::ManualExecutor;
using FineTuneDataTesting::writeFile;
using Problem = FineTuneResources::Problem;
namespace fs = std::filesystem;

namespace {

// Everything a run requires below `pack`, `checkpoint` and `runtime`, except the items in `leaveOut`.
void writeResources(const fs::path& pack, const fs::path& checkpoint, const fs::path& runtime,
                    const std::vector<std::string>& leaveOut = {}) {
    // Names in leaveOut match the bare item name, so leaving out "mix.jsonl" skips it whichever
    // folder it belongs to. The .mlmodelc items are created as folders and the others as small
    // JSON files.
    const std::pair<fs::path, const char*> items[] = {
        {pack, "mix.jsonl"},          {pack, "guard.jsonl"},           {checkpoint, "model.safetensors"},
        {checkpoint, "tokenizer.json"}, {runtime, "AudioEncoder.mlmodelc"}, {runtime, "TextDecoder.mlmodelc"},
    };
    for (const auto& [folder, item] : items) {
        if (std::find(leaveOut.begin(), leaveOut.end(), item) != leaveOut.end()) {
            continue;
        }
        if (std::string_view(item).ends_with(".mlmodelc")) {
            fs::create_directories(folder / item);
        } else {
            writeFile(folder / item, "{}");
        }
    }
}

// A resources folder whose "resources.json" names pack, checkpoint and runtime inside it.
void writeResourcesFolder(const fs::path& folder, const std::vector<std::string>& leaveOut = {}) {
    // The extra "note" key shows that unknown keys in resources.json are tolerated. The three
    // paths are relative, so they resolve below folder.
    writeFile(folder / "resources.json",
              R"({"pack": "pack", "baseCheckpoint": "checkpoint", "baseRuntime": "runtime", "note": "ignored"})");
    writeResources(folder / "pack", folder / "checkpoint", folder / "runtime", leaveOut);
}

class FineTuneResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep sandboxes of concurrent runs and of different
        // tests apart. Removing first clears anything left from an earlier run before the folder
        // is recreated.
        sandbox = fs::temp_directory_path() / ("fine-tune-resources-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(sandbox);
        fs::create_directories(sandbox);
    }
    void TearDown() override { fs::remove_all(sandbox); }

    // Builds an installer whose store lives in sandbox/Data and whose posted work goes to owner, a
    // ManualExecutor. The manifest may be absent, as in the locate cases that pass std::nullopt.
    DataInstaller installer(std::optional<DataManifest> manifest) {
        DataInstaller::Options options;
        options.post = owner.executor();
        return DataInstaller(std::move(manifest), DataStore(sandbox / "Data"), options);
    }

    fs::path sandbox;
    ManualExecutor owner;
};

// locate yields either the resources or an exception_ptr. Rethrowing the pointer is the way to
// reach its message, and only errors derived from std::exception are caught here.
std::string messageOf(const FineTuneResources::Located& located) {
    if (std::holds_alternative<FineTuneResources>(located)) {
        return "resources in " + std::get<FineTuneResources>(located).folder.string();
    }
    try {
        std::rethrow_exception(std::get<std::exception_ptr>(located));
    } catch (const std::exception& error) {
        return error.what();
    }
}

TEST_F(FineTuneResourcesTest, ChecksTheRequiredFilesInOrder) {
    struct Case {
        const char* name;
        std::vector<std::string> leaveOut;
        std::string message;  // with <root> for the folder
    };
    // Each row leaves files out and expects only the first missing one to be named. In the second
    // row both mix.jsonl and model.safetensors are gone, yet only the pack's file appears, so the
    // pack is checked before the checkpoint and the checkpoint before the runtime.
    const Case cases[] = {
        {"everything there", {}, ""},
        {"pack without its mix and checkpoint without weights",
         {"mix.jsonl", "model.safetensors"},
         "Не найден набор ресурсов: <root>/pack/mix.jsonl."},
        {"no guard set", {"guard.jsonl"}, "Не найден набор ресурсов: <root>/pack/guard.jsonl."},
        {"no weights", {"model.safetensors"}, "Не найден чекпойнт исходной модели: <root>/checkpoint/model.safetensors."},
        {"no tokenizer", {"tokenizer.json"}, "Не найден чекпойнт исходной модели: <root>/checkpoint/tokenizer.json."},
        {"no encoder", {"AudioEncoder.mlmodelc"}, "Не найден Core ML модель: <root>/runtime/AudioEncoder.mlmodelc."},
        {"no decoder", {"TextDecoder.mlmodelc"}, "Не найден Core ML модель: <root>/runtime/TextDecoder.mlmodelc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path root = sandbox / "case";
        // One folder is reused across cases. Wiping it first keeps a file this case leaves out
        // from surviving from the previous case.
        fs::remove_all(root);
        writeResourcesFolder(root, c.leaveOut);
        if (c.message.empty()) {
            const FineTuneResources resources(root);
            // With nothing left out, the constructor reads the three paths from resources.json and
            // joins each one to root.
            EXPECT_EQ(resources, FineTuneResources(root, root / "pack", root / "checkpoint", root / "runtime"));
            continue;
        }
        std::string expected = c.message;
        // 6 is the length of "<root>", so the placeholder is replaced by the real sandbox path
        // before comparing.
        expected.replace(expected.find("<root>"), 6, root.string());
        try {
            const FineTuneResources resources(root);
            // Reaching this line means the constructor accepted a folder with a required file
            // missing.
            ADD_FAILURE() << "accepted";
        } catch (const Problem& problem) {
            EXPECT_EQ(problem.which, Problem::Case::missing);
            EXPECT_EQ(problem.what(), expected);
        }
    }
}

TEST_F(FineTuneResourcesTest, PathsAreAbsoluteOrBelowTheDescriptionsFolder) {
    const fs::path folder = sandbox / "resources";
    const fs::path elsewhere = sandbox / "elsewhere" / "checkpoint";
    // The pack is reached by a relative path through "..", the checkpoint by an absolute path and
    // the runtime by a plain relative path. This covers each way of naming a place.
    writeResources(sandbox / "shared" / "pack", elsewhere, folder / "runtime");
    writeFile(folder / "resources.json", Platform::Json::pretty({{"pack", "../shared/pack"},
                                                                 {"baseCheckpoint", elsewhere.string()},
                                                                 {"baseRuntime", "runtime"}}));
    const FineTuneResources resources(folder);
    EXPECT_EQ(resources.folder, folder);
    // The expected value keeps the ".." component, so this equality holds only if the joined path
    // is not normalized.
    EXPECT_EQ(resources.pack, folder / ".." / "shared" / "pack") << "kept as written, not resolved";
    EXPECT_EQ(resources.baseCheckpoint, elsewhere);
    EXPECT_EQ(resources.baseRuntime, folder / "runtime");
}

TEST_F(FineTuneResourcesTest, TrailingSeparatorsAreDropped) {
    struct Case {
        std::string name;
        std::string written;  // relative to the resources folder unless absolute
        fs::path expected;
    };
    const fs::path folder = sandbox / "resources";
    const fs::path elsewhere = sandbox / "elsewhere" / "base-checkpoint";
    // One or two trailing slashes, on a relative or an absolute path, must give the same path as
    // none. Then filename() yields the last folder name rather than an empty one.
    const std::vector<Case> cases{
        {"relative with one", "base-checkpoint/", folder / "base-checkpoint"},
        {"relative with two", "base-checkpoint//", folder / "base-checkpoint"},
        {"absolute with one", elsewhere.string() + "/", elsewhere},
        {"none", "base-checkpoint", folder / "base-checkpoint"},
    };
    // Both checkpoint locations get complete contents, so every case passes the file check and
    // only the path handling is exercised.
    writeResources(folder / "pack", folder / "base-checkpoint", folder / "runtime");
    writeResources(folder / "pack", elsewhere, folder / "runtime");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(folder / "resources.json", Platform::Json::pretty({{"pack", "pack/"},
                                                                     {"baseCheckpoint", c.written},
                                                                     {"baseRuntime", "runtime/"}}));
        const FineTuneResources resources(folder);
        EXPECT_EQ(resources.baseCheckpoint, c.expected);
        EXPECT_EQ(resources.baseCheckpoint.filename(), "base-checkpoint");
        EXPECT_EQ(resources.pack, folder / "pack");
        EXPECT_EQ(resources.baseRuntime, folder / "runtime");
    }
}

TEST_F(FineTuneResourcesTest, LocateTakesTheFirstPlaceThatWorks) {
    // locate receives the application's Resources folder, and the expected results show it looks
    // in that folder's FineTuneResources subfolder.
    const fs::path application = sandbox / "app" / "Resources";
    const fs::path applicationFolder = application / "FineTuneResources";
    const fs::path settingsFolder = sandbox / "own";
    const fs::path brokenJson = sandbox / "broken";
    // This description lacks baseRuntime. It serves as a setting that fails and as the case whose
    // error must name the missing key.
    writeFile(brokenJson / "resources.json", R"({"pack": "p", "baseCheckpoint": "c"})");
    const DataPartFixtures parts(sandbox / "parts");
    const DataManifest manifest = parts.manifest("https://data.invalid/v1");

    struct Case {
        const char* name;
        bool applicationValid;
        bool applicationIncomplete;
        std::optional<fs::path> setting;
        bool settingValid;
        std::optional<DataManifest> manifest;
        bool installed;
        std::string result;  // "resources in <folder>" or the error's message, or a part of it
        // When false, no application place is passed at all, instead of an application folder that
        // lacks resources.
        bool applicationHasResources = true;
    };
    // Expected when every folder fails and the manifest's data exists but was never installed.
    const std::string notInstalled = "Данные для обучения не загружены.";
    const std::string dataFolder = (sandbox / "Data").string();
    // Read in order: a complete application folder wins over a setting, and an application folder
    // without guard.jsonl yields to the setting. Any working folder beats complete installed data,
    // and installed data is used only when no folder works. When everything fails, a present
    // manifest gives the not-installed message; with no manifest, the error comes from the folder
    // that was tried.
    const Case cases[] = {
        {"both valid: the application's", true, false, settingsFolder, true, std::nullopt, false,
         "resources in " + applicationFolder.string()},
        {"application's without a guard set: the setting's", false, true, settingsFolder, true, std::nullopt, false,
         "resources in " + settingsFolder.string()},
        {"a folder beats complete installed data", false, false, settingsFolder, true, manifest, true,
         "resources in " + settingsFolder.string()},
        {"installed data", false, false, std::nullopt, false, manifest, true, "resources in " + dataFolder},
        {"folders fail, data missing", false, true, brokenJson, false, manifest, false, notInstalled},
        {"nothing at all", false, false, std::nullopt, false, std::nullopt, false,
         "В папке / нет файла resources.json.", false},
        {"only a setting that does not exist", false, false, sandbox / "absent", false, std::nullopt, false,
         "В папке " + (sandbox / "absent").string() + " нет файла resources.json."},
        {"a description without baseRuntime", false, false, brokenJson, false, std::nullopt, false,
         "baseRuntime"},
        {"an incomplete application folder, no manifest", false, true, std::nullopt, false, std::nullopt, false,
         "Не найден набор ресурсов: " + (applicationFolder / "pack" / "guard.jsonl").string() + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with the app, settings and Data folders empty, while broken and the
        // parts fixtures persist. The application folder itself is always created, so only its
        // FineTuneResources subfolder varies.
        fs::remove_all(sandbox / "app");
        fs::remove_all(settingsFolder);
        fs::remove_all(sandbox / "Data");
        if (c.applicationValid || c.applicationIncomplete) {
            writeResourcesFolder(applicationFolder, c.applicationValid ? std::vector<std::string>{}
                                                                       : std::vector<std::string>{"guard.jsonl"});
        }
        fs::create_directories(application);
        if (c.settingValid) {
            writeResourcesFolder(settingsFolder);
        }
        // A fresh installer is built for each case, with that case's manifest or none.
        const DataInstaller data = installer(c.manifest);
        if (c.installed) {
            // Installing every manifest part from the fixtures gives complete installed data,
            // which locate then reports as sandbox/Data.
            for (const auto& part : manifest.parts) {
                data.store().install(parts.folder / part.file, part, false);
            }
        }
        const FineTuneResources::Places places{
            c.applicationHasResources ? std::optional<fs::path>(application) : std::nullopt, c.setting};
        const std::string result = messageOf(FineTuneResources::locate(places, data));
        // Results are matched as substrings, so a row may give only part of a message, such as the
        // name of a missing key.
        EXPECT_NE(result.find(c.result), std::string::npos) << result;
    }
}

TEST_F(FineTuneResourcesTest, InstalledDataWithAnIncompletePartNamesTheMissingFile) {
    const DataPartFixtures parts(sandbox / "parts");
    const DataManifest manifest = parts.manifest("https://data.invalid/v1");
    const DataInstaller data = installer(manifest);
    for (const auto& part : manifest.parts) {
        data.store().install(parts.folder / part.file, part, false);
    }
    // Deleting one file from the second installed part leaves an install that exists but is
    // incomplete. locate with no places must then name that file's full path under the part's
    // contents.
    fs::remove(data.store().contents(manifest.parts[1]) / "tokenizer.json");
    const std::string expected = "Не найден чекпойнт исходной модели: " +
                                 (data.store().contents(manifest.parts[1]) / "tokenizer.json").string() + ".";
    EXPECT_EQ(messageOf(FineTuneResources::locate({}, data)), expected);
}

}  // namespace
