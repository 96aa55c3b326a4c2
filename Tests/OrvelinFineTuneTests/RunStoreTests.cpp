/*
 * Checks RunStore, which keeps run folders under RunStore::root() and unpacked input folders under
 * RunStore::inputsDirectory(). The fixture builds both kinds of folder on disk, and the tests then
 * check which runs are listed, how new folders are named, how a path maps to its input folder, and
 * when removals happen. A run counts as finished once its folder holds report.json, and only
 * unfinished runs keep their input alive. Path checks work on normalized paths: they compare whole
 * components and never follow links. Start-up cleanup depends on the instance lock that other
 * processes may hold.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <ctime>

#include "OrvelinFineTune/Model/InstanceGuard.hpp"
#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OtherInstance.hpp"
#include "Platform/Files.hpp"
#include "Platform/Regex.hpp"
#include "XdgFolders.hpp"

using namespace OrvelinFineTune;
using ClientFineTune::PipelineConfiguration;
namespace fs = std::filesystem;

namespace {

class RunStoreTest : public ::testing::Test {
protected:
    // Writes a run folder whose configuration reads `input`; finished runs get a report.
    fs::path run(const std::string& name, const fs::path& input, bool finished = false) const {
        // The configuration's output folder is the run folder itself, and its input is `input`.
        // The other paths are fixed placeholders that no test reads.
        const fs::path folder = RunStore::root() / name;
        PipelineConfiguration(input.string(), "/pack", "/checkpoint", "/runtime", folder.string(), {})
            .write(folder / "configuration.json");
        if (finished) {
            // Only the presence of report.json matters for `finished`, so an empty JSON object is
            // enough.
            Platform::Files::writeAtomically(folder / "report.json", "{}");
        }
        return folder;
    }

    // An unpacked input folder with one recording in it.
    fs::path input(const std::string& name) const {
        const fs::path folder = RunStore::inputsDirectory() / name;
        // Tests point runs at the `Записи` subfolder, not at the input folder itself. This checks
        // that a run using a path below an input folder still counts as using that folder.
        Platform::Files::writeAtomically(folder / "Записи" / "1.txt", "текст");
        return folder;
    }

    static std::vector<std::string> names(const std::vector<RunStore::SavedRun>& runs) {
        std::vector<std::string> found;
        for (const auto& run : runs) {
            found.push_back(run.folder.filename().string());
        }
        return found;
    }

    // Constructed before each test and destroyed after it, so each test starts from its own
    // folders.
    XdgFolders xdg_;
};

}  // namespace

TEST_F(RunStoreTest, WithoutARunsFolderNothingIsSavedAndFreeSpaceCreatesIt) {
    // saved() must not create the runs folder, but freeSpace() must create it before it can
    // measure the space free there.
    EXPECT_EQ(RunStore::root(), Paths::runs());
    EXPECT_TRUE(RunStore::saved().empty());
    EXPECT_FALSE(fs::exists(RunStore::root()));
    const auto free = RunStore::freeSpace();
    EXPECT_TRUE(fs::is_directory(RunStore::root()));
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0);
}

// Of the entries made below, only those with a readable configuration.json file are listed. A
// folder whose name starts with a dot still counts. The other entries must stay on disk.
TEST_F(RunStoreTest, SavedRunsAreListedNewestFirstAndBrokenOnesAreLeftAlone) {
    run("2026-11-09 14-05-07", "/in/a", true);
    run("2026-11-10 09-00-00", "/in/b");
    run(".hidden run", "/in/c");
    const fs::path runs = RunStore::root();
    // The input is a number instead of a string, so this configuration cannot be read as one and
    // the run is skipped.
    Platform::Files::writeAtomically(runs / "2026-11-11 10-00-00" / "configuration.json", "{\"input\": 3}");
    Platform::Files::writeAtomically(runs / "2026-11-12 10-00-00" / "notes.txt", "no configuration");
    Platform::Files::writeAtomically(runs / "stray.txt", "a file");
    // Here configuration.json is a folder, not a file, so the run is skipped.
    fs::create_directories(runs / "2026-11-13 10-00-00" / "configuration.json");

    const auto saved = RunStore::saved();
    // With these names the newest-first order matches descending name order. The dot in ".hidden
    // run" sorts below the digit 2, so that run comes last.
    EXPECT_EQ(names(saved), (std::vector<std::string>{"2026-11-10 09-00-00", "2026-11-09 14-05-07", ".hidden run"}));
    ASSERT_EQ(saved.size(), 3U);
    EXPECT_FALSE(saved[0].finished);
    EXPECT_TRUE(saved[1].finished);
    EXPECT_EQ(saved[1].configuration.input, "/in/a");
    EXPECT_EQ(saved[0].folder, runs / "2026-11-10 09-00-00");
    for (const char* left : {"2026-11-11 10-00-00", "2026-11-12 10-00-00", "stray.txt", "2026-11-13 10-00-00"}) {
        EXPECT_TRUE(fs::exists(runs / left)) << left;
    }
}

TEST_F(RunStoreTest, ASavedRunIsFoundByItsFolder) {
    const fs::path folder = run("2026-11-09 14-05-07", "/in/a");
    EXPECT_EQ(RunStore::saved(folder)->folder, folder);
    // The x/.. step and the trailing slash are resolved away, so this finds the same folder as the
    // plain path.
    EXPECT_EQ(RunStore::saved(RunStore::root() / "x" / ".." / "2026-11-09 14-05-07" / "")->folder, folder);
    EXPECT_FALSE(RunStore::saved(RunStore::root() / "2026-11-09 14-05-08"));
    Platform::Files::writeAtomically(RunStore::root() / "broken" / "configuration.json", "not json");
    // A configuration that does not parse means there is no saved run, not an error.
    EXPECT_FALSE(RunStore::saved(RunStore::root() / "broken"));
}

TEST_F(RunStoreTest, NewRunFoldersAreNamedByLocalTimeWithASCIIDigitsAndNeverShared) {
    // POSIX TZ offsets have the opposite sign, so -9 means UTC+9. 14:05:07 UTC therefore becomes
    // 23:05:07 in the expected name.
    const ScopedVariable zone("TZ", "XYZ-9");  // nine hours east of UTC, no time-zone data needed
    ::tzset();
    const std::string previousLocale = std::setlocale(LC_ALL, nullptr);
    // A Russian locale must not change the digits or separators in the name. If the locale is not
    // installed, setlocale fails and the test runs under the previous locale.
    std::setlocale(LC_ALL, "ru_RU.UTF-8");
    // 2026-11-09 14:05:07 UTC.
    const auto started = std::chrono::system_clock::from_time_t(1794233107);
    const fs::path first = RunStore::newRun(started);
    EXPECT_EQ(first, RunStore::root() / "2026-11-09 23-05-07");
    EXPECT_FALSE(fs::exists(first)) << "naming creates nothing";

    // newRun creates nothing, so the test creates each folder itself. That forces the next call to
    // add " 2" and then " 3".
    fs::create_directories(first);
    const fs::path second = RunStore::newRun(started);
    EXPECT_EQ(second, RunStore::root() / "2026-11-09 23-05-07 2");
    fs::create_directories(second);
    EXPECT_EQ(RunStore::newRun(started), RunStore::root() / "2026-11-09 23-05-07 3");
    std::setlocale(LC_ALL, previousLocale.c_str());
}

TEST_F(RunStoreTest, NewInputFoldersAreNamedByTheArchive) {
    // Every new input folder name is the stem followed by a dash and eight uppercase hexadecimal
    // digits.
    const Platform::Regex tag("-[0-9A-F]{8}");
    struct Case {
        const char* archive;
        const char* stem;
    };
    const Case cases[] = {
        {"/home/user/Записи.zip", "Записи"}, {"/home/user/.zip", "архив"},
        {"/downloads/a.b.zip", "a.b"},       {"/downloads/без расширения", "без расширения"},
        {"/downloads/..zip", "архив"},       {"/downloads/Экспорт.zip/", "Экспорт"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive);
        const fs::path folder = RunStore::newInput(c.archive);
        EXPECT_EQ(folder.parent_path(), RunStore::inputsDirectory());
        const std::string name = folder.filename().string();
        ASSERT_TRUE(name.starts_with(std::string(c.stem)));
        EXPECT_TRUE(tag.matchesWhole(name.substr(std::string(c.stem).size()))) << name;
        EXPECT_FALSE(fs::exists(folder));
    }
    // Two calls for the same archive give different folders, so the tag does not depend on the
    // name alone.
    EXPECT_NE(RunStore::newInput("/a.zip"), RunStore::newInput("/a.zip"));
}

TEST_F(RunStoreTest, UnpackedInputOfAPath) {
    const fs::path inputs = RunStore::inputsDirectory();
    const std::string text = inputs.string();
    struct Case {
        const char* name;
        std::string path;
        std::optional<fs::path> found;
    };
    // The result is always the first-level entry under the inputs folder, however deep the path
    // goes. The inputs folder itself, a sibling that merely shares its prefix, relative paths and
    // empty paths all give nothing.
    const Case cases[] = {
        {"two levels below", text + "/Записи-0A1B2C3D/Клиент/1.m4a", inputs / "Записи-0A1B2C3D"},
        {"the first level itself", text + "/Записи-0A1B2C3D", inputs / "Записи-0A1B2C3D"},
        {"with a trailing slash", text + "/Записи-0A1B2C3D/", inputs / "Записи-0A1B2C3D"},
        {"dot-dot that resolves inside", text + "/../inputs/a/x", inputs / "a"},
        {"dot-dot that climbs back out", text + "/a/../..", std::nullopt},
        {"the inputs folder", text, std::nullopt},
        {"the inputs folder with a slash", text + "/", std::nullopt},
        {"a sibling named inputs2", text + "2/a/b", std::nullopt},
        {"elsewhere", "/home/user/Записи", std::nullopt},
        {"relative", "inputs/a", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RunStore::unpackedInput(c.path), c.found);
    }
    PipelineConfiguration configuration;
    configuration.input = text + "/a/Записи";
    configuration.heldOutInput = text + "/b";
    // heldOutInput is ignored: only `input` decides the folder.
    EXPECT_EQ(RunStore::unpackedInput(configuration), inputs / "a") << "only the training input counts";
}

TEST_F(RunStoreTest, LiesIn) {
    struct Case {
        const char* path;
        bool inside;
    };
    // Containment is checked by whole components and is case-sensitive, after `..` is resolved.
    // The base itself counts as inside, but its parent does not.
    const Case cases[] = {
        {"/data/inputs/a", true},       {"/data/inputs/a/b/c", true}, {"/data/inputs/a/", true},
        {"/data/inputs/a2", false},     {"/data/inputs/a2/b", false}, {"/data/inputs/b/../a/x", true},
        {"/data/inputs/a/../b", false}, {"/data/inputs/A", false},    {"/data/inputs", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(RunStore::liesIn(c.path, "/data/inputs/a"), c.inside);
    }
}

TEST_F(RunStoreTest, AnUnpackedInputStaysWhileKeptOrUsedByAnUnfinishedRun) {
    struct Case {
        const char* name;
        std::optional<std::string> keeping;  // below the input folder's parent
        bool unfinishedRunUsesIt;
        bool finishedRunUsesIt;
        bool removed;
    };
    // A kept path protects the folder only when it is that folder or lies below it.
    // "Записи-000000012" only shares a prefix. A finished run's use does not protect the folder.
    const Case cases[] = {
        {"unused", std::nullopt, false, false, true},
        {"kept as itself", "Записи-00000001", false, false, false},
        {"kept below it", "Записи-00000001/Записи", false, false, false},
        {"a sibling does not protect it", "Записи-000000012", false, false, true},
        {"used by an unfinished run", std::nullopt, true, false, false},
        {"used only by a finished run", std::nullopt, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = input("Записи-00000001");
        if (c.unfinishedRunUsesIt) {
            run("2026-11-09 14-05-07", folder / "Записи");
        }
        if (c.finishedRunUsesIt) {
            run("2026-11-09 14-05-08", folder / "Записи", true);
        }
        std::optional<fs::path> keeping;
        if (c.keeping) {
            keeping = RunStore::inputsDirectory() / *c.keeping;
        }
        RunStore::removeIfUnused(folder, keeping);
        EXPECT_EQ(!fs::exists(folder), c.removed);
        // Each case clears both trees, so runs and folders from one case cannot protect or remove
        // anything in the next.
        fs::remove_all(RunStore::root());
        fs::remove_all(RunStore::inputsDirectory());
    }
}

TEST_F(RunStoreTest, RemovalsTouchOnlyDirectEntriesAndNeverFollowLinks) {
    const TempFolder outside("outside");
    const fs::path precious = outside.write("precious/file.txt", "keep me");
    const fs::path nested = input("a") / "Записи";
    fs::create_directories(RunStore::inputsDirectory());
    fs::create_symlink(precious.parent_path(), RunStore::inputsDirectory() / "link");

    // removeIfUnused acts only on direct entries of the inputs folder. A nested folder, a folder
    // outside it, and a path that resolves to the inputs folder itself are all left in place.
    RunStore::removeIfUnused(nested, std::nullopt);
    EXPECT_TRUE(fs::exists(nested)) << "not a direct entry of the inputs folder";
    RunStore::removeIfUnused(outside.path(), std::nullopt);
    RunStore::removeIfUnused(RunStore::inputsDirectory() / "a" / "..", std::nullopt);
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_TRUE(fs::exists(RunStore::inputsDirectory()));

    // For a symbolic link, only the link is removed and its target keeps its contents. deleteRun
    // below does the same for a linked run folder.
    RunStore::removeIfUnused(RunStore::inputsDirectory() / "link", std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(RunStore::inputsDirectory() / "link")));
    EXPECT_TRUE(fs::exists(precious)) << "the link went, not what it pointed to";

    fs::create_directories(RunStore::root());
    fs::create_symlink(precious.parent_path(), RunStore::root() / "2026-11-09 14-05-07");
    PipelineConfiguration configuration;
    const RunStore::SavedRun linked{RunStore::root() / "2026-11-09 14-05-07", configuration, false};
    RunStore::deleteRun(linked, std::nullopt);
    EXPECT_FALSE(fs::exists(fs::symlink_status(linked.folder)));
    EXPECT_TRUE(fs::exists(precious));

    const RunStore::SavedRun foreign{outside.path() / "precious", configuration, false};
    // deleteRun refuses any folder that is not a direct entry of the runs root, including a path
    // that climbs above it, and throws FileError instead.
    EXPECT_THROW(RunStore::deleteRun(foreign, std::nullopt), Platform::FileError);
    const RunStore::SavedRun climbing{RunStore::root() / "x" / ".." / "..", configuration, false};
    EXPECT_THROW(RunStore::deleteRun(climbing, std::nullopt), Platform::FileError);
    EXPECT_TRUE(fs::exists(precious));
    EXPECT_TRUE(fs::exists(RunStore::root()));
}

TEST_F(RunStoreTest, DeletingARunTakesItsUnusedInputAlong) {
    const fs::path shared = input("Общий-00000001");
    const fs::path own = input("Свой-00000002");
    const fs::path kept = input("Выбранный-00000003");
    run("2026-11-09 14-05-07", shared / "Записи");
    run("2026-11-09 14-05-08", shared / "Записи");
    run("2026-11-09 14-05-09", own / "Записи");
    run("2026-11-09 14-05-10", kept / "Записи");
    // saved() is newest first, so runs[0] is 14-05-10, runs[1] is 14-05-09, runs[2] is 14-05-08
    // and runs[3] is 14-05-07.
    const auto runs = RunStore::saved();
    ASSERT_EQ(runs.size(), 4U);

    RunStore::deleteRun(runs[1], std::nullopt);  // 14-05-09, the only user of its input
    EXPECT_FALSE(fs::exists(runs[1].folder));
    EXPECT_FALSE(fs::exists(own));

    RunStore::deleteRun(runs[3], std::nullopt);  // 14-05-07: the other run still reads the input
    EXPECT_TRUE(fs::exists(shared));

    // The second argument keeps this input, even though no run is left to use it.
    RunStore::deleteRun(runs[0], kept / "Записи");  // 14-05-10: its input is the one chosen now
    EXPECT_TRUE(fs::exists(kept));
    EXPECT_EQ(names(RunStore::saved()), std::vector<std::string>{"2026-11-09 14-05-08"});
}

// The input stays even though no other run reads it: the error from removing the run folder
// happens before any input is touched.
TEST_F(RunStoreTest, ARunFolderThatCannotBeRemovedIsReportedAndItsInputStays) {
    const fs::path used = input("Записи-00000001");
    const fs::path folder = run("2026-11-09 14-05-07", used / "Записи");
    const auto saved = RunStore::saved(folder);
    ASSERT_TRUE(saved);
    fs::remove_all(folder);
    // remove_all has already deleted the folder, so removing it again fails.
    EXPECT_THROW(RunStore::deleteRun(*saved, std::nullopt), fs::filesystem_error);
    EXPECT_TRUE(fs::exists(used));
}

TEST_F(RunStoreTest, NothingIsRemovedAtStartWhileAnotherInstanceRuns) {
    const fs::path unused = input("Старый-00000001");
    const fs::path used = input("Нужный-00000002");
    run("2026-11-09 14-05-07", used / "Записи");
    InstanceGuard guard(Paths::instanceLock());
    {
        // While this child holds the instance lock shared, removeUnusedInputs must leave every
        // input alone. Leaving the inner scope kills the child, and the kernel drops its lock.
        OtherInstance other(Paths::instanceLock());
        RunStore::removeUnusedInputs(guard);
        EXPECT_TRUE(fs::exists(unused));
        EXPECT_TRUE(fs::exists(used));
    }
    // With no other holder of the lock, only the input that no run uses is removed.
    RunStore::removeUnusedInputs(guard);
    EXPECT_FALSE(fs::exists(unused));
    EXPECT_TRUE(fs::exists(used));
}
