// File helpers: whole-file reads, atomic replacement through a hidden ".partial" sibling,
// and clean-up of partial files left by an interrupted write.
// All functions block; failures throw FileError with the path in the message.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace Platform {

class FileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    // A failure the system reported for one file, kept apart so that callers can tell, for
    // example, a full disk from a missing file.
    FileError(const std::string& message, std::filesystem::path file, std::error_code error)
        : std::runtime_error(message), path(std::move(file)), code(error) {}
    FileError(const std::string& message, std::string reason)
        : std::runtime_error(message), reason_(std::move(reason)) {}

    std::filesystem::path path;  // the file or folder concerned; empty when not known
    std::error_code code;        // the system's error; empty when not known

    // The system's reason alone ("No such file or directory"), for callers that put it into their
    // own message; empty when the thrower gave none.
    const std::string& reason() const { return reason_; }

private:
    std::string reason_;
};

namespace Files {

// The whole file as bytes.
std::string read(const std::filesystem::path& path);

// The hidden sibling a long write goes to before it is moved into place:
// ".<name>.partial" beside the target.
std::filesystem::path partialSibling(const std::filesystem::path& target);

// Writes the bytes to the partial sibling, flushes them to disk and renames it over the target,
// so readers see either the old file or the whole new one. Parent folders are created.
void writeAtomically(const std::filesystem::path& target, std::string_view bytes);

// True for names of the form ".<something>.partial..." that writers here leave behind.
bool isPartialName(std::string_view fileName);

// Removes every hidden partial file or folder directly inside the folder; returns how many.
std::size_t removeStalePartials(const std::filesystem::path& folder);

}  // namespace Files
}  // namespace Platform
