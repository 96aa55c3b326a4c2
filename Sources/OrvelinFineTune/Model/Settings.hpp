// The application's settings: the launch-time switches and the user's own resources folder.
//
// Each setting is read from the launch arguments first ("-input ~/Записи", a hyphen and the key,
// then the value) and from the stored settings file second, so an argument wins for this launch
// without changing what is stored. The only setting the application writes is "resourcesFolder";
// once written it also wins over an argument for the rest of the launch, so a folder the user
// picks takes effect at once.
//
// Values are text. A switch is true for "YES", "true" (any case) or a non-zero whole number such as
// "1", and false for anything else. A path that is not absolute is taken relative to the folder
// the program was started in; an empty path counts as not given.
#pragma once

#include <QStringList>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class QSettings;

namespace OrvelinFineTune {

class Settings {
public:
    // The keys the application reads.
    static constexpr std::string_view inputKey = "input";                // a folder, manifest or archive to choose
    static constexpr std::string_view resumeKey = "resume";              // a run folder to resume
    static constexpr std::string_view startKey = "start";                // start once the input is surveyed
    static constexpr std::string_view downloadDataKey = "downloadData";  // download missing resource data
    static constexpr std::string_view dataFolderKey = "dataFolder";      // the resource data store
    static constexpr std::string_view resourcesFolderKey = "resourcesFolder";  // an own resources folder
    static constexpr std::string_view snapshotsKey = "snapshots";              // take screenshots into this folder

    // Reads the settings file (which need not exist yet; it is created on the first write) and
    // the launch arguments that follow the program name. `currentFolder` is what relative paths
    // are resolved against. Touches nothing on disk.
    Settings(const std::filesystem::path& storeFile, const QStringList& arguments,
             std::filesystem::path currentFolder = std::filesystem::current_path());
    ~Settings();
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    std::optional<std::filesystem::path> input() const;
    std::optional<std::filesystem::path> resume() const;
    bool start() const;
    bool downloadData() const;
    std::optional<std::filesystem::path> dataFolder() const;
    std::optional<std::filesystem::path> resourcesFolder() const;
    std::optional<std::filesystem::path> snapshots() const;

    // The text of any key, argument first; no value when neither gives one.
    std::optional<std::string> text(std::string_view key) const;

    // Stores the folder and writes the settings file at once. Throws Platform::FileError when the
    // file cannot be written; the value still holds for this launch.
    void setResourcesFolder(const std::filesystem::path& folder);

    // Writes whatever is pending to the settings file; never throws, blocks briefly.
    void save();

    // The "-key value" pairs of launch arguments: an argument that begins with "-" and has more
    // after it is a key, the next argument its value (whatever it looks like); other arguments are
    // skipped. A later pair for the same key wins.
    static std::map<std::string, std::string, std::less<>> launchArguments(const QStringList& arguments);

    // The switch rule above.
    static bool switchValue(std::string_view text);

private:
    std::optional<std::filesystem::path> path(std::string_view key) const;

    std::unique_ptr<QSettings> store_;
    std::map<std::string, std::string, std::less<>> arguments_;
    std::filesystem::path currentFolder_;
};

}  // namespace OrvelinFineTune
