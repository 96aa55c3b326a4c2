/*
 * Tests for Settings, which merges "-key value" launch arguments with pairs stored in an INI file,
 * and for Paths, which derives the app's folders from environment variables. The launch arguments
 * are parsed into a map. Switch words are read as booleans. For every key, an argument beats the
 * stored value, and relative paths are joined to a start folder given to the constructor. Only the
 * resources folder is ever written back, and a failed write throws Platform::FileError.
 */
#include <gtest/gtest.h>

#include <QSettings>

#include "OrvelinFineTune/Model/Paths.hpp"
#include "OrvelinFineTune/Model/Settings.hpp"
#include "Platform/Files.hpp"
#include "XdgFolders.hpp"

using OrvelinFineTune::Settings;
namespace fs = std::filesystem;
namespace Paths = OrvelinFineTune::Paths;

namespace {

// Converts each literal from UTF-8, so Cyrillic words reach Settings intact.
QStringList arguments(std::initializer_list<const char*> words) {
    QStringList list;
    for (const char* word : words) {
        list << QString::fromUtf8(word);
    }
    return list;
}

// A settings file with the given stored pairs.
fs::path storedSettings(const TempFolder& folder, std::initializer_list<std::pair<const char*, const char*>> pairs) {
    // The file sits directly in the temp folder, and the caller passes this same path to Settings.
    const fs::path file = folder / "settings.conf";
    QSettings store(QString::fromStdString(file.string()), QSettings::IniFormat);
    for (const auto& [key, value] : pairs) {
        store.setValue(QString::fromUtf8(key), QString::fromUtf8(value));
    }
    // The pairs are written out before the path is returned, so a Settings built from it sees each
    // of them.
    store.sync();
    return file;
}

}  // namespace

TEST(Settings, LaunchArgumentPairs) {
    struct Case {
        const char* name;
        QStringList arguments;
        // std::map's == needs both operands to have the same type, so this map type, comparator
        // included, must match what launchArguments returns.
        std::map<std::string, std::string, std::less<>> pairs;
    };
    // These cases pin the parser. A word starting with '-' is a key, and the next word is its
    // value even when it also starts with '-'. A trailing key with no value is dropped. Plain
    // words and a bare "-" are skipped. A repeated key keeps its last value. For example,
    // {"-input", "-start"} gives only input = "-start".
    const Case cases[] = {
        {"none", {}, {}},
        {"one pair", arguments({"-input", "Записи"}), {{"input", "Записи"}}},
        {"several", arguments({"-input", "a", "-start", "YES"}), {{"input", "a"}, {"start", "YES"}}},
        {"value that looks like a key", arguments({"-input", "-start"}), {{"input", "-start"}}},
        {"key without value", arguments({"-input"}), {}},
        {"stray words skipped", arguments({"stray", "-start", "1", "-"}), {{"start", "1"}}},
        {"later pair wins", arguments({"-input", "a", "-input", "b"}), {{"input", "b"}}},
        {"value with spaces", arguments({"-resume", "2026-11-09 14-05-07"}), {{"resume", "2026-11-09 14-05-07"}}},
    };
    for (const Case& c : cases) {
        // Labels any failure with the case name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Settings::launchArguments(c.arguments), c.pairs);
    }
}

TEST(Settings, SwitchValues) {
    struct Case {
        const char* text;
        bool value;
    };
    // switchValue accepts yes/true in any letter case and any integer other than zero, signs
    // included, after trimming spaces. Everything else is false, including "Y", "1x", "00" and the
    // empty string.
    const Case cases[] = {
        {"YES", true}, {"yes", true}, {"true", true},  {"TRUE", true}, {"1", true},   {"+1", true},
        {"-1", true},  {"42", true},  {" YES ", true}, {"NO", false},  {"no", false}, {"false", false},
        {"0", false},  {"00", false}, {"", false},     {"Y", false},   {"1x", false}, {"maybe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Settings::switchValue(c.text), c.value);
    }
}

TEST(Settings, ArgumentsWinOverStoredValues) {
    const TempFolder folder("settings");
    const fs::path file =
        storedSettings(folder, {{"input", "/stored/input"}, {"start", "YES"}, {"snapshots", "/pictures"}});
    // Both given paths are absolute, so the start folder plays no part here.
    const Settings settings(file, arguments({"-input", "/given/input", "-start", "NO"}), "/home/user");

    EXPECT_EQ(settings.input(), fs::path("/given/input"));
    // The argument "NO" overrides the stored "YES".
    EXPECT_FALSE(settings.start());
    // snapshots has no argument, so its stored value is used.
    EXPECT_EQ(settings.snapshots(), fs::path("/pictures"));
    // Keys found in neither source come back empty or false.
    EXPECT_FALSE(settings.resume());
    EXPECT_FALSE(settings.downloadData());
    EXPECT_FALSE(settings.dataFolder());
}

TEST(Settings, PathsResolveAgainstTheStartFolder) {
    const TempFolder folder("settings");
    // The settings file is never created; reading a missing file yields no stored pairs.
    const Settings settings(folder / "settings.conf",
                            arguments({"-input", "Записи/клиент", "-resume", "../runs/2026-11-09 14-05-07",
                                       "-dataFolder", "/data", "-resourcesFolder", "", "-downloadData", "1"}),
                            "/home/user/work");

    // A relative path is appended to the start folder with its Cyrillic text kept.
    EXPECT_EQ(settings.input(), fs::path("/home/user/work/Записи/клиент"));
    // ".." is kept as written: paths are joined but not normalised.
    EXPECT_EQ(settings.resume(), fs::path("/home/user/work/../runs/2026-11-09 14-05-07"));
    EXPECT_EQ(settings.dataFolder(), fs::path("/data"));
    // An empty "-resourcesFolder" value leaves the setting unset rather than resolving to the
    // start folder.
    EXPECT_FALSE(settings.resourcesFolder()) << "an empty path counts as not given";
    EXPECT_TRUE(settings.downloadData());
}

TEST(Settings, OnlyTheResourcesFolderIsWrittenAndItWinsAtOnce) {
    const TempFolder folder("settings");
    // The "config" folder does not exist yet, so the write in setResourcesFolder must create it.
    const fs::path file = folder / "config" / "settings.conf";
    {
        Settings settings(file, arguments({"-resourcesFolder", "/given", "-input", "/in", "-start", "YES"}), "/");
        settings.save();
        // save alone writes nothing here, because launch arguments are never stored.
        EXPECT_FALSE(fs::exists(file)) << "reading and saving write nothing of the launch arguments";
        // This replaces the launch-argument value in memory and also writes it to the file.
        settings.setResourcesFolder("/picked/Ресурсы");
        EXPECT_EQ(settings.resourcesFolder(), fs::path("/picked/Ресурсы"));
        EXPECT_EQ(settings.input(), fs::path("/in"));
    }
    // Reopened with no arguments, only the picked resources folder comes back; input and start
    // were never persisted.
    const Settings reopened(file, {}, "/");
    EXPECT_EQ(reopened.resourcesFolder(), fs::path("/picked/Ресурсы"));
    EXPECT_FALSE(reopened.input());
    EXPECT_FALSE(reopened.start());
}

TEST(Settings, AnUnwritableSettingsFileIsReported) {
    const TempFolder folder("settings");
    // A regular file takes the place of the settings folder, so the folder cannot be created and
    // writing fails.
    folder.write("blocker", "a file where the settings folder should be");
    Settings settings(folder / "blocker" / "settings.conf", {}, "/");
    EXPECT_THROW(settings.setResourcesFolder("/picked"), Platform::FileError);
    // The in-memory value changes even though the write threw.
    EXPECT_EQ(settings.resourcesFolder(), fs::path("/picked"));
}

TEST(Paths, DataHomeFollowsTheEnvironment) {
    const TempFolder home("home");
    // HOME points at a temp folder, so every fallback path is predictable.
    const ScopedVariable homeVariable("HOME", home.path().string());
    struct Case {
        const char* name;
        std::optional<std::string> dataHome;
        fs::path expected;
    };
    // XDG_DATA_HOME is used only when it is set, non-empty and absolute; otherwise
    // HOME/.local/share is used. The app folder name is appended in both cases.
    const Case cases[] = {
        {"set", "/srv/data", "/srv/data/Orvelin Fine-Tune"},
        {"unset", std::nullopt, home / ".local/share/Orvelin Fine-Tune"},
        {"empty", "", home / ".local/share/Orvelin Fine-Tune"},
        {"relative is ignored", "relative/data", home / ".local/share/Orvelin Fine-Tune"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The variable is set or unset for one iteration only; nullopt removes it.
        const ScopedVariable variable("XDG_DATA_HOME", c.dataHome);
        EXPECT_EQ(Paths::dataHome(), c.expected);
        EXPECT_EQ(Paths::runs(), c.expected / "runs");
        EXPECT_EQ(Paths::inputs(), c.expected / "inputs");
        EXPECT_EQ(Paths::data(), c.expected / "Data");
    }
    // With XDG_CONFIG_HOME unset, the settings file falls back to HOME/.config.
    const ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(Paths::settingsFile(), home / ".config/Orvelin Fine-Tune/settings.conf");
}
