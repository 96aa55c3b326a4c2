/*
 * Answers each setting from launch arguments first, then from the QSettings INI store. The
 * arguments are parsed once, in the constructor, into a map. The typed getters all go through
 * text. Paths are resolved against currentFolder_, and switches are judged by switchValue.
 * setResourcesFolder drops the argument for its key, so the newly stored value is read afterward,
 * then writes the file and checks for failure.
 */
#include "OrvelinFineTune/Model/Settings.hpp"

#include <QSettings>
#include <QString>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>

#include "Platform/Files.hpp"

namespace OrvelinFineTune {
namespace {

namespace fs = std::filesystem;

std::string lowered(std::string_view text) {
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

std::string_view trimmed(std::string_view text) {
    // Only ASCII space, tab, newline and carriage return are trimmed.
    const auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && isBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

Settings::Settings(const fs::path& storeFile, const QStringList& arguments, fs::path currentFolder)
    : store_(std::make_unique<QSettings>(QString::fromStdString(storeFile.string()), QSettings::IniFormat)),
      arguments_(launchArguments(arguments)),
      currentFolder_(std::move(currentFolder)) {}

Settings::~Settings() = default;

std::map<std::string, std::string, std::less<>> Settings::launchArguments(const QStringList& arguments) {
    std::map<std::string, std::string, std::less<>> pairs;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" is not a key, and a key given last, with no value after it, is dropped.
        // Example: "-start 1 x -input" yields only start=1.
        if (argument.size() > 1 && argument.startsWith(u'-') && i + 1 < arguments.size()) {
            pairs[argument.mid(1).toStdString()] = arguments[i + 1].toStdString();
            // The value is skipped even if it starts with "-", so in "-a -b" the text "-b" is a's
            // value.
            ++i;
        }
    }
    return pairs;
}

bool Settings::switchValue(std::string_view text) {
    const std::string word = lowered(trimmed(text));
    if (word == "yes" || word == "true") {
        return true;
    }
    std::string_view digits = word;
    // from_chars rejects a leading "+", so one is stripped first. "+2" and " 3 " are true. "0",
    // "-0", "1.5" and "" are false.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
    }
    std::int64_t number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    return error == std::errc() && end == digits.data() + digits.size() && !digits.empty() && number != 0;
}

std::optional<std::string> Settings::text(std::string_view key) const {
    // The map's std::less<> lets find take the string_view without making a string.
    if (const auto found = arguments_.find(key); found != arguments_.end()) {
        return found->second;
    }
    const QVariant value = store_->value(qt(key));
    if (!value.isValid()) {
        return std::nullopt;
    }
    // An unquoted comma in a hand-edited file makes the INI reader split the value into a list.
    if (value.userType() == QMetaType::QStringList) {
        // Joining with ", " turns a value hand-written as "a, b" back into that text.
        return value.toStringList().join(u", ").toStdString();
    }
    return value.toString().toStdString();
}

std::optional<fs::path> Settings::path(std::string_view key) const {
    const auto value = text(key);
    if (!value || value->empty()) {
        return std::nullopt;
    }
    const fs::path given(*value);
    // A relative value, including one that starts with "~", is joined to the starting folder as
    // written.
    return given.is_absolute() ? given : currentFolder_ / given;
}

std::optional<fs::path> Settings::input() const { return path(inputKey); }

std::optional<fs::path> Settings::resume() const { return path(resumeKey); }

bool Settings::start() const { return switchValue(text(startKey).value_or("")); }

bool Settings::downloadData() const { return switchValue(text(downloadDataKey).value_or("")); }

std::optional<fs::path> Settings::dataFolder() const { return path(dataFolderKey); }

std::optional<fs::path> Settings::resourcesFolder() const { return path(resourcesFolderKey); }

std::optional<fs::path> Settings::snapshots() const { return path(snapshotsKey); }

void Settings::setResourcesFolder(const fs::path& folder) {
    if (const auto given = arguments_.find(resourcesFolderKey); given != arguments_.end()) {
        // Without this erase, text would keep returning the argument instead of the stored value.
        arguments_.erase(given);
    }
    store_->setValue(qt(resourcesFolderKey), QString::fromStdString(folder.string()));
    store_->sync();
    // The status is only known after sync has tried to write.
    if (store_->status() != QSettings::NoError) {
        throw Platform::FileError("Could not write the settings file " + store_->fileName().toStdString() +
                                  ": check that its folder can be written to.");
    }
}

void Settings::save() { store_->sync(); }

}  // namespace OrvelinFineTune
