// Unpacking client archives with libzip: every check the entry list allows first, then each
// entry streamed to disk through a small buffer.
#include "ClientFineTune/InputArchive.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/TextEncoding.hpp"

namespace ClientFineTune::InputArchive {
namespace {

namespace fs = std::filesystem;

// zip_discard closes the archive without writing anything back, matching the read-only open.
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};

struct Entry {
    zip_uint64_t index = 0;
    std::string name;   // as decoded, for messages
    fs::path relative;  // inside the target; empty for the target itself
    bool folder = false;
    // The size the archive declares, used both in the free-space total and as a cap while
    // streaming.
    std::uint64_t declaredSize = 0;
    std::optional<std::time_t> modified;
};

// The entry's place relative to the target, worked out from its name alone, or no value when the
// name is absolute or climbs above the target. Joining an absolute name onto the target in C++
// would replace the target altogether, so nothing is joined before this has passed.
std::optional<fs::path> placeInside(std::string_view entryName) {
    // A leading "/" is absolute and is rejected outright.
    if (entryName.starts_with('/')) {
        return std::nullopt;
    }
    std::vector<std::string_view> parts;
    // Splits at "/": empty parts and "." are skipped and ".." drops the last kept part. Example:
    // "a/./b/../c" gives "a/c", "a/../../x" gives no value, and "./" gives an empty path.
    while (!entryName.empty()) {
        const std::size_t slash = entryName.find('/');
        const std::string_view part = entryName.substr(0, slash);
        entryName = slash == std::string_view::npos ? std::string_view{} : entryName.substr(slash + 1);
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (parts.empty()) {
                return std::nullopt;
            }
            parts.pop_back();
        } else {
            parts.push_back(part);
        }
    }
    fs::path relative;
    for (const std::string_view part : parts) {
        relative /= fs::path(std::string(part));
    }
    return relative;
}

// Whether the entry is a folder; throws for links, devices, pipes and sockets, which an archive
// of recordings never needs and which could point or lead outside the target.
bool isFolder(zip_t* archive, zip_uint64_t index, const std::string& entryName) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    // Failing to read the attributes is treated as a damaged archive.
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) {
        throw UnpackError::damaged();
    }
    // A trailing "/" marks a folder. For Unix-made entries the file type in the upper 16 bits
    // decides; a type of 0 keeps the name's answer.
    bool folder = entryName.ends_with('/');
    if (system == ZIP_OPSYS_UNIX) {
        // Example: attributes 0x41ED0000 shifted right by 16 give 040755 octal, whose type bits
        // are S_IFDIR.
        const mode_t type = static_cast<mode_t>(attributes >> 16) & S_IFMT;
        if (type == S_IFDIR) {
            folder = true;
        } else if (type != 0 && type != S_IFREG) {
            throw UnpackError::unsupportedEntry(entryName);
        }
    }
    return folder;
}

struct EntryList {
    std::vector<Entry> entries;
    std::uint64_t declaredTotal = 0;
};

EntryList checkedEntries(zip_t* archive) {
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    if (count < 0) {
        throw UnpackError::damaged();
    }
    // The entry count is bounded before memory is reserved for it.
    if (static_cast<std::uint64_t>(count) > maximumEntries) {
        throw UnpackError::tooLarge();
    }
    EntryList list;
    list.entries.reserve(static_cast<std::size_t>(count));
    for (zip_uint64_t index = 0; index < static_cast<zip_uint64_t>(count); ++index) {
        // The raw name is taken so that name() does the decoding instead of libzip.
        const char* raw = zip_get_name(archive, index, ZIP_FL_ENC_RAW);
        zip_stat_t stat;
        zip_stat_init(&stat);
        // A valid size is required because it feeds both the total and the per-entry cap.
        if (raw == nullptr || zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
            throw UnpackError::damaged();
        }
        Entry entry;
        entry.index = index;
        entry.name = name(raw);
        entry.folder = isFolder(archive, index, entry.name);
        // The sum of declared sizes is checked for overflow; it is later compared with free space.
        if (__builtin_add_overflow(list.declaredTotal, stat.size, &list.declaredTotal)) {
            throw UnpackError::tooLarge();
        }
        const auto relative = placeInside(entry.name);
        // An empty place is allowed only for a folder entry such as "./"; a file must land on a
        // named path. An undecodable name decodes to "" and is rejected here.
        if (!relative || (relative->empty() && !entry.folder)) {
            throw UnpackError::unsupportedEntry(entry.name);
        }
        entry.relative = *relative;
        entry.declaredSize = stat.size;
        if ((stat.valid & ZIP_STAT_MTIME) != 0) {
            entry.modified = stat.mtime;
        }
        list.entries.push_back(std::move(entry));
    }
    return list;
}

void createFolders(const fs::path& folder) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        throw Platform::FileError(fmt::format("Could not create the folder {}: {}", folder, ec.message()));
    }
}

void extractFile(zip_t* archive, const Entry& entry, const fs::path& destination) {
    createFolders(destination.parent_path());
    // O_NOFOLLOW makes the open fail when the final component is a symbolic link. O_TRUNC means a
    // later entry with the same name overwrites an earlier one.
    Platform::FileDescriptor out(
        ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out.isOpen()) {
        throw Platform::FileError(fmt::format("Could not create the file {}: {}", destination, std::strerror(errno)));
    }
    std::unique_ptr<zip_file_t, EntryClose> in(zip_fopen_index(archive, entry.index, 0));
    if (!in) {
        throw UnpackError::damaged();
    }
    std::array<char, 16384> buffer{};
    std::uint64_t written = 0;
    for (;;) {
        const zip_int64_t got = zip_fread(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            throw UnpackError::damaged();
        }
        if (got == 0) {
            break;
        }
        written += static_cast<std::uint64_t>(got);
        // Streaming stops once the data exceeds the declared size, so the free-space check on
        // declared sizes holds.
        if (written > entry.declaredSize) {
            throw UnpackError::tooLarge();
        }
        if (const int error = Platform::writeAll(out.get(), buffer.data(), static_cast<std::size_t>(got)); error != 0) {
            throw Platform::FileError(
                fmt::format("Could not write the file {}: {}", destination, std::strerror(error)));
        }
    }
    if (entry.modified) {
        // UTIME_OMIT keeps the access time; only the modification time is set, and a failure is
        // ignored.
        const std::array<timespec, 2> times{timespec{0, UTIME_OMIT}, timespec{*entry.modified, 0}};
        ::futimens(out.get(), times.data());
    }
}

// Where the recordings start: the archive's one visible top-level folder, or the target.
fs::path contentRoot(const fs::path& target) {
    std::error_code ec;
    std::vector<fs::directory_entry> visible;
    // A listing error ends the loop and is reported after it.
    for (fs::directory_iterator it(target, ec), end; it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        const std::string child = it->path().filename().string();
        // Hidden entries and the "__MACOSX" folder that macOS archivers add are not counted as
        // content.
        if (!child.starts_with('.') && child != "__MACOSX") {
            visible.push_back(*it);
        }
    }
    if (ec) {
        throw Platform::FileError(fmt::format("Could not list the unpacked folder {}: {}", target, ec.message()));
    }
    // Example: an archive holding one "Recordings/" folder plus "__MACOSX" yields
    // ".../Recordings"; two top-level folders or a single file yield the target.
    if (visible.size() == 1 && visible.front().is_directory(ec) && !ec) {
        return visible.front().path();
    }
    return target;
}

}  // namespace

std::optional<std::int64_t> volumeFreeSpace(const fs::path& folder) {
    struct statvfs volume {};
    // A volume that cannot be queried gives no value, which unpack treats as unlimited space.
    if (::statvfs(folder.c_str(), &volume) != 0) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    // Available blocks times fragment size; overflow saturates, and the result is clamped to the
    // int64 maximum.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(volume.f_bavail), static_cast<std::uint64_t>(volume.f_frsize),
                               &bytes)) {
        bytes = std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::int64_t>::max()));
}

bool isArchive(const fs::path& location) {
    // Only ASCII letters are lowered, so "x.ZIP" counts, and "x.tar.zip" has the extension ".zip".
    std::string extension = location.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
    return extension == ".zip";
}

std::string name(std::string_view rawName) {
    // Strict UTF-8 is tried first; a failure or an empty result falls back to the strict "ibm-866"
    // decoding, and "" when that fails too.
    if (auto text = Platform::TextEncoding::strictUtf8(rawName); text && !text->empty()) {
        return *text;
    }
    return Platform::TextEncoding::strict(rawName, "ibm-866").value_or("");
}

fs::path unpack(const fs::path& archivePath, const fs::path& target, const FreeSpace& freeSpace) {
    int openError = 0;
    // Any open error, including a missing file, is reported as a damaged archive.
    const std::unique_ptr<zip_t, ArchiveDiscard> archive(zip_open(archivePath.c_str(), ZIP_RDONLY, &openError));
    if (!archive) {
        throw UnpackError::damaged();
    }
    // Every entry is checked before the disk is touched, so a rejected archive leaves the target
    // as it was.
    const EntryList list = checkedEntries(archive.get());

    std::error_code ignored;
    // Clearing the target first keeps leftovers from an earlier partial unpack out of the result.
    fs::remove_all(target, ignored);
    createFolders(target);
    // Without a free-space function, or when it gives no value, space counts as unlimited; a
    // negative answer clamps to 0. The comparison is ">=", so declaring 100 bytes with 100 free
    // still throws.
    std::int64_t free = std::numeric_limits<std::int64_t>::max();
    if (freeSpace) {
        free = std::max<std::int64_t>(freeSpace(target).value_or(free), 0);
    }
    if (list.declaredTotal >= static_cast<std::uint64_t>(free)) {
        throw UnpackError::notEnoughSpace();
    }

    // The trailing "/" is dropped so the prefix check compares like with like: "work/input/"
    // becomes "work/input".
    fs::path root = target.lexically_normal();
    if (!root.has_filename()) {
        root = root.parent_path();
    }
    const std::string rootPrefix = root.string() + "/";
    try {
        for (const Entry& entry : list.entries) {
            // A second guard after joining: the normalized destination must be the root or lie
            // under "root/".
            const fs::path destination = (root / entry.relative).lexically_normal();
            const std::string where = destination.string();
            if (!where.starts_with(rootPrefix) && where != root.string()) {
                throw UnpackError::unsupportedEntry(entry.name);
            }
            if (entry.folder) {
                createFolders(destination);
            } else {
                extractFile(archive.get(), entry, destination);
            }
        }
    } catch (const UnpackError&) {
        fs::remove_all(target, ignored);
        throw;
    } catch (const Platform::FileError&) {
        fs::remove_all(target, ignored);
        throw;
    } catch (...) {
        fs::remove_all(target, ignored);
        throw UnpackError::damaged();
    }
    // Callers get the folder where the recordings start rather than always the target.
    return contentRoot(target);
}

}  // namespace ClientFineTune::InputArchive
