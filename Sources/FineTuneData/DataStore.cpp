/*
 * Manages the folder of installed data parts: paths derived from manifest parts, estimates of
 * space, installation and clean-up. `install` checks the archive hash, then unpacks into a
 * uniquely named ".unpack-" staging folder through `DataPartArchive::extract`. It checks the
 * returned digest again and swaps the staging folder into place with `moveIntoPlace`;
 * `RemovedOnExit` deletes staging on every way out. `folder` names the folders that
 * `looksLikePartFolder`, `hasOlderData` and `removeUnused` later recognise, so naming and
 * recognition must change together. `Problem` carries a user message from `messageFor` and the
 * fields that its equality compares.
 */
#include "FineTuneData/DataStore.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "FineTuneData/DataPartArchive.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/Uuid.hpp"
#include "Platform/Sha256.hpp"

namespace FineTuneData {
namespace {

namespace fs = std::filesystem;
using Platform::FileError;

constexpr std::string_view unpackPrefix = ".unpack-";
constexpr std::string_view partialSuffix = ".part";
// `sha256` reads in 16 MiB chunks, and the stop token is checked between chunks.
constexpr std::size_t hashChunkBytes = 16 * 1024 * 1024;

// A folder that cannot be opened gives an empty list. An error during iteration keeps what was
// found so far, so callers treat unreadable entries as absent.
std::vector<fs::path> entries(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        return found;
    }
    for (auto end = fs::directory_iterator(); it != end; it.increment(ec)) {
        if (ec) {
            break;
        }
        found.push_back(it->path());
    }
    return found;
}

// `substr` clamps, so a text shorter than the prefix compares unequal.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// True for a name the store gives a part's folder: a role, "-" and up to 12 hexadecimal digits.
bool looksLikePartFolder(std::string_view name) {
    // Returns at the first role whose prefix matches, valid digits or not. Example:
    // "<role>-0123456789ab" matches, while "<role>-" with no digits or with 13 digits does not.
    for (const auto role : DataManifest::allRoles) {
        const std::string prefix = std::string(DataManifest::text(role)) + "-";
        if (!startsWith(name, prefix)) {
            continue;
        }
        const std::string_view digits = name.substr(prefix.size());
        return !digits.empty() && digits.size() <= 12 && std::all_of(digits.begin(), digits.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        });
    }
    return false;
}

// What an archive may unpack to: the manifest's estimate with room for its rounding.
std::int64_t contentLimit(const DataManifest::Part& part) {
    // Example: an `unpackedSize` of 100 MiB allows 100 + 25 + 1 = 126 MiB.
    return part.unpackedSize + part.unpackedSize / 4 + (1 << 20);
}

std::string messageFor(DataStore::Problem::Case which, const std::string& fileName, std::int64_t needed,
                       std::int64_t free) {
    switch (which) {
        case DataStore::Problem::Case::checksum:
            return "Файл «" + fileName +
                   "» загрузился с ошибкой (контрольная сумма не совпала). Загрузите его ещё раз.";
        case DataStore::Problem::Case::unknownFile:
            return "Файл «" + fileName + "» — не данные для этой версии приложения.";
        case DataStore::Problem::Case::unpack:
            return "Не удалось распаковать «" + fileName + "».";
        case DataStore::Problem::Case::noSpace:
            return "Не хватает места на диске: нужно " + DataStore::gigabytes(needed) + ", свободно " +
                   DataStore::gigabytes(free) + ".";
    }
    // Only reached for a value outside the enum.
    return {};
}

// Removes the folder when it goes out of scope, whatever happened; a failure to remove is ignored.
class RemovedOnExit {
public:
    explicit RemovedOnExit(fs::path path) : path_(std::move(path)) {}
    // The error_code overload is used so that the destructor never throws during stack unwinding.
    ~RemovedOnExit() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    RemovedOnExit(const RemovedOnExit&) = delete;
    RemovedOnExit& operator=(const RemovedOnExit&) = delete;

private:
    fs::path path_;
};

bool isNonEmptyFolder(const fs::path& folder) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A missing or unreadable folder counts as empty.
    return !ec && it != fs::directory_iterator();
}

// Puts the unpacked folder in place in one step: an earlier copy is exchanged with it atomically
// (and then lies in `staging`, which the caller removes), so at no moment is the part missing.
void moveIntoPlace(const fs::path& staging, const fs::path& destination) {
    std::error_code ec;
    // `symlink_status` makes a symlink at the destination count as existing, without following it.
    if (fs::exists(fs::symlink_status(destination, ec))) {
        // `RENAME_EXCHANGE` swaps both names atomically. Afterwards the old copy lies in
        // `staging`, and `RemovedOnExit` in `install` deletes it.
        if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, destination.c_str(), RENAME_EXCHANGE) == 0) {
            return;
        }
        // File systems without the exchange fall back to removing the old copy first.
        fs::remove_all(destination, ec);
    }
    fs::rename(staging, destination, ec);
    if (ec) {
        throw FileError(
            fmt::format("Could not move the unpacked data into place at {}: {}", destination, ec.message()));
    }
}

}  // namespace

// The constructor is private, so each `Problem` comes from a factory that also sets its case
// fields.
DataStore::Problem::Problem(Case c, std::string message) : std::runtime_error(std::move(message)), which(c) {}

DataStore::Problem DataStore::Problem::checksum(std::string fileName) {
    Problem p(Case::checksum, messageFor(Case::checksum, fileName, 0, 0));
    p.fileName = std::move(fileName);
    return p;
}

DataStore::Problem DataStore::Problem::unknownFile(std::string fileName) {
    Problem p(Case::unknownFile, messageFor(Case::unknownFile, fileName, 0, 0));
    p.fileName = std::move(fileName);
    return p;
}

DataStore::Problem DataStore::Problem::unpack(std::string fileName, std::string detail) {
    Problem p(Case::unpack, messageFor(Case::unpack, fileName, 0, 0));
    p.fileName = std::move(fileName);
    p.detail = std::move(detail);
    return p;
}

DataStore::Problem DataStore::Problem::noSpace(std::int64_t neededBytes, std::int64_t freeBytes) {
    // No file name is passed, so `fileName` stays empty and only `needed` and `free` differ
    // between two such problems.
    Problem p(Case::noSpace, messageFor(Case::noSpace, {}, neededBytes, freeBytes));
    p.needed = neededBytes;
    p.free = freeBytes;
    return p;
}

fs::path DataStore::folder(const DataManifest::Part& part) const {
    // Example: the role text, "-" and the first 12 characters of the digest. A shorter digest is
    // taken whole.
    return root / (std::string(DataManifest::text(part.role)) + "-" + part.sha256.substr(0, 12));
}

fs::path DataStore::contents(const DataManifest::Part& part) const { return folder(part) / part.name; }

bool DataStore::isInstalled(const DataManifest::Part& part) const {
    std::error_code ec;
    // A part counts as installed when its contents entry exists, of any type, without following a
    // symlink.
    return fs::exists(fs::symlink_status(contents(part), ec));
}

fs::path DataStore::downloads() const { return root / ".downloads"; }

fs::path DataStore::download(const DataManifest::Part& part) const {
    // The name of a partial download comes from `part.file`, while the installed contents use
    // `part.name`.
    return downloads() / (part.file + std::string(partialSuffix));
}

std::vector<DataManifest::Part> DataStore::missing(const DataManifest& manifest) const {
    std::vector<DataManifest::Part> parts;
    for (const auto& part : manifest.parts) {
        if (!isInstalled(part)) {
            parts.push_back(part);
        }
    }
    return parts;
}

std::int64_t DataStore::downloaded(const DataManifest& manifest) const {
    std::int64_t sum = 0;
    for (const auto& part : missing(manifest)) {
        std::error_code ec;
        const auto size = fs::file_size(download(part), ec);
        if (!ec) {
            // Each partial file counts at most its part's size, so an oversized partial is not
            // counted beyond its archive.
            sum += std::min(static_cast<std::int64_t>(size), part.size);
        }
    }
    return sum;
}

std::int64_t DataStore::neededSpace(const DataManifest& manifest) const {
    std::int64_t unpacked = 0;
    std::int64_t largest = 0;
    for (const auto& part : missing(manifest)) {
        unpacked += part.unpackedSize;
        largest = std::max(largest, part.size);
    }
    // Example: missing parts with 3 GB and 2 GB unpacked and 1 GB and 0.8 GB archives, with 0.5 GB
    // already downloaded, give 5 + 1 - 0.5 = 5.5 GB. The subtraction never exceeds the largest
    // archive.
    return unpacked + largest - std::min(largest, downloaded(manifest));
}

std::optional<std::int64_t> DataStore::freeSpace() const {
    std::error_code ec;
    // `root` is created first so that `statvfs` measures the store's own volume. If creation
    // fails, a failing `statvfs` gives no value.
    fs::create_directories(root, ec);
    struct statvfs info {};
    if (::statvfs(root.c_str(), &info) != 0) {
        return std::nullopt;
    }
    // `f_bavail` counts the blocks free to unprivileged users, and `f_frsize` is their size.
    return static_cast<std::int64_t>(info.f_bavail) * static_cast<std::int64_t>(info.f_frsize);
}

void DataStore::install(const fs::path& archive, const DataManifest::Part& part, bool checked,
                        std::stop_token stop) const {
    const std::string archiveName = archive.filename().string();
    // The name and the digest become path components, so they are rejected unless they keep
    // `staging/<name>` and `folder()` to single names below `root`.
    if (!DataManifest::isPlainFileName(part.name) || part.sha256.find('/') != std::string::npos) {
        throw Problem::unpack(archiveName, "The part's name is not a single file name.");
    }
    // When `checked` is true, the caller vouches for the archive and one full read is skipped. The
    // check after unpacking still applies.
    if (!checked && sha256(archive, stop) != part.sha256) {
        throw Problem::checksum(archiveName);
    }
    // The UUID keeps concurrent installs in separate folders. The prefix lets `removeLeftovers`
    // and `removeUnused` find them.
    const fs::path staging = root / (std::string(unpackPrefix) + Platform::newUuid());
    std::error_code ec;
    fs::create_directories(root, ec);
    // Fails both on an error and when the name already exists.
    if (!fs::create_directory(staging, ec) || ec) {
        throw FileError(fmt::format("Could not create the folder {}: {}", staging, ec.message()));
    }
    // Created only after `staging` exists, so its destructor removes staging on every way out
    // below, including after the exchange.
    const RemovedOnExit removeStaging(staging);
    const fs::path unpacked = staging / part.name;
    // Unpacking into `staging/<name>` makes `folder(part)/<name>`, the contents path, appear after
    // the rename.
    fs::create_directory(unpacked, ec);
    if (ec) {
        throw FileError(fmt::format("Could not create the folder {}: {}", unpacked, ec.message()));
    }
    std::string digest;
    try {
        digest = DataPartArchive::extract(archive, unpacked, contentLimit(part), stop);
    } catch (const DataPartArchive::Refusal& refusal) {
        throw Problem::unpack(archiveName, refusal.what());
    }
    // This checks the bytes that were actually unpacked, so a file changed since it was hashed, or
    // a wrong `checked`, is not installed.
    if (digest != part.sha256) {
        throw Problem::checksum(archiveName);
    }
    if (!isNonEmptyFolder(unpacked)) {
        throw Problem::unpack(archiveName, "The archive holds nothing.");
    }
    // The last stop point before the visible change; once `moveIntoPlace` starts, the install runs
    // to the end.
    Platform::checkCancellation(stop);
    moveIntoPlace(staging, folder(part));
}

DataManifest::Part DataStore::part(const fs::path& file, const DataManifest& manifest, std::stop_token stop) const {
    // The whole file is hashed once. If several parts share the digest, the first in manifest
    // order is returned.
    const std::string digest = sha256(file, std::move(stop));
    for (const auto& candidate : manifest.parts) {
        if (candidate.sha256 == digest) {
            return candidate;
        }
    }
    throw Problem::unknownFile(file.filename().string());
}

void DataStore::removeLeftovers() const {
    for (const auto& entry : entries(root)) {
        // Every ".unpack-" folder matches, including the staging folder of an install running at
        // the same time.
        if (startsWith(entry.filename().string(), unpackPrefix)) {
            std::error_code ec;
            fs::remove_all(entry, ec);
        }
    }
}

bool DataStore::hasOlderData(const DataManifest& than) const {
    std::set<std::string> expected;
    for (const auto& part : than.parts) {
        expected.insert(folder(part).filename().string());
    }
    for (const auto& entry : entries(root)) {
        const std::string name = entry.filename().string();
        // Only names are compared. Hidden entries such as ".downloads" never look like part
        // folders.
        if (looksLikePartFolder(name) && !expected.contains(name)) {
            return true;
        }
    }
    return false;
}

void DataStore::removeUnused(const DataManifest& keeping) const {
    std::set<std::string> folders;
    std::set<std::string> partials;
    for (const auto& part : keeping.parts) {
        folders.insert(folder(part).filename().string());
        partials.insert(download(part).filename().string());
    }
    std::error_code ec;
    // `ec` is shared and never checked, so an entry that cannot be removed is left and the loop
    // goes on.
    for (const auto& entry : entries(downloads())) {
        const std::string name = entry.filename().string();
        if (endsWith(name, partialSuffix) && !partials.contains(name)) {
            fs::remove_all(entry, ec);
        }
    }
    for (const auto& entry : entries(root)) {
        const std::string name = entry.filename().string();
        const bool unused = looksLikePartFolder(name) && !folders.contains(name);
        // Staging folders are cleared as well, whatever the manifest says.
        if (unused || startsWith(name, unpackPrefix)) {
            fs::remove_all(entry, ec);
        }
    }
}

std::string DataStore::gigabytes(std::int64_t bytes) {
    // Example: 2,500,000,000 bytes give "2.5", then "2,5 ГБ".
    std::string text = Platform::Numbers::fixed(static_cast<double>(bytes) / 1e9, 1);
    std::replace(text.begin(), text.end(), '.', ',');
    return text + " ГБ";
}

std::string DataStore::sha256(const fs::path& path, std::stop_token stop) {
    const Platform::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.isOpen()) {
        throw FileError(fmt::format("Could not open the file {} for reading: {}", path, std::strerror(errno)));
    }
    const int fd = file.get();
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    std::vector<char> buffer(hashChunkBytes);
    Platform::Sha256 sha;
    for (;;) {
        // The stop is checked before every read, including the one that reaches the end of the
        // file.
        Platform::checkCancellation(stop);
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw FileError(fmt::format("Could not read the file {}: {}", path, std::strerror(errno)));
        }
        if (n == 0) {
            break;
        }
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
    }
    return sha.finalHex();
}

}  // namespace FineTuneData
