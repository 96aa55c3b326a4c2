#include "Platform/Files.hpp"

#include "Platform/FileDescriptor.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <system_error>
#include <unistd.h>

namespace Platform::Files {
namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        const int error = errno;
        throw FileError(fmt::format("Could not open the file {} for reading: {}", path, std::strerror(error)), path,
                        std::error_code(error, std::generic_category()));
    }
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        throw FileError(fmt::format("Could not read {}: it is a folder, not a file.", path));
    }
    std::string bytes;
    try {
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure& error) {
        throw FileError(fmt::format("Could not read the file {}: {}", path, error.what()));
    }
    if (in.bad()) {
        throw FileError(fmt::format("Could not read the file {}.", path));
    }
    return bytes;
}

fs::path partialSibling(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".partial");
}

void writeAtomically(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    if (target.has_parent_path()) {
        fs::create_directories(target.parent_path(), ec);
        if (ec) {
            throw FileError(fmt::format("Could not create the folder {}: {}", target.parent_path(), ec.message()),
                            target.parent_path(), ec);
        }
    }
    const fs::path partial = partialSibling(target);
    FileDescriptor file(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!file.isOpen()) {
        const int error = errno;
        throw FileError(fmt::format("Could not create the file {}: {}", partial, std::strerror(error)), target,
                        std::error_code(error, std::generic_category()));
    }
    int error = writeAll(file.get(), bytes.data(), bytes.size());
    if (error == 0 && ::fsync(file.get()) != 0) {
        error = errno;
    }
    const int closeError = file.close();
    if (error == 0) {
        error = closeError;
    }
    if (error != 0) {
        fs::remove(partial, ec);
        throw FileError(fmt::format("Could not write the file {}: {}", target, std::strerror(error)), target,
                        std::error_code(error, std::generic_category()));
    }
    fs::rename(partial, target, ec);
    if (ec) {
        const std::error_code renameError = ec;
        fs::remove(partial, ec);
        throw FileError(fmt::format("Could not move the new file into place at {}: {}", target, renameError.message()),
                        target, renameError);
    }
}

bool isPartialName(std::string_view fileName) {
    return fileName.size() > 1 && fileName.front() == '.' && fileName.find(".partial") != std::string_view::npos;
}

std::size_t removeStalePartials(const fs::path& folder) {
    std::error_code ec;
    std::size_t removed = 0;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return 0;
    }
    for (const auto& entry : it) {
        if (isPartialName(entry.path().filename().string())) {
            fs::remove_all(entry.path(), ec);
            if (ec) {
                throw FileError(fmt::format("Could not remove the unfinished file {}: {}", entry.path(), ec.message()));
            }
            ++removed;
        }
    }
    return removed;
}

}  // namespace Platform::Files
