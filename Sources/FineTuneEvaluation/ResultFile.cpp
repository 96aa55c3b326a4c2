/*
 * Prepares a result file for appending whole lines: the constructor readies the folder, cuts an
 * unterminated last line and moves to the end, and append then writes through that same
 * descriptor.
 */
#include <FineTuneEvaluation/ResultFile.hpp>

#include <Platform/Files.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace FineTuneEvaluation {
namespace {

// Takes the error code as an argument, so callers pass errno right after the failing call, before
// another call can change it.
Platform::FileError fileError(const std::string& what, const std::filesystem::path& path, int code) {
    return Platform::FileError(what + " " + path.string() + ": " + std::strerror(code));
}

}  // namespace

ResultFile::ResultFile(const std::filesystem::path& path) : path_(path) {
    std::error_code folderError;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), folderError);
        if (folderError) {
            throw Platform::FileError("Could not create the folder " + path.parent_path().string() + ": " +
                                      folderError.message());
        }
    }
    // Neither O_APPEND nor O_TRUNC: existing lines are kept, and the lseek below sets where
    // writing begins.
    descriptor_.reset(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    if (!descriptor_.isOpen()) {
        throw fileError("Could not open the result file", path, errno);
    }
    std::string bytes;
    bool readable = true;
    try {
        // When the file cannot be read back, nothing is cut and appending still goes ahead.
        bytes = Platform::Files::read(path);
    } catch (const Platform::FileError&) {
        readable = false;
    }
    if (readable && !bytes.empty() && bytes.back() != '\n') {
        const auto lastBreak = bytes.rfind('\n');
        // Example: the bytes a, line feed, b have their last break at index 1, so keep is 2 and
        // "a" with its line feed stays; with no break at all the file is emptied.
        const off_t keep = lastBreak == std::string::npos ? 0 : static_cast<off_t>(lastBreak + 1);
        if (::ftruncate(descriptor_.get(), keep) != 0) {
            throw fileError("Could not cut the torn last line of", path, errno);
        }
    }
    // Needed because the descriptor opened at offset 0, where writing would overwrite earlier
    // lines.
    if (::lseek(descriptor_.get(), 0, SEEK_END) < 0) {
        throw fileError("Could not move to the end of", path, errno);
    }
}

void ResultFile::append(std::string_view bytes) {
    if (const int error = Platform::writeAll(descriptor_.get(), bytes.data(), bytes.size()); error != 0) {
        throw fileError("Could not write to the result file", path_, error);
    }
}

}  // namespace FineTuneEvaluation
