// Writing a model package: checks and hashes first, then one stored ZIP under a hidden partial
// name, flushed and renamed into place.
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "ClientFineTune/ModelPackage.hpp"
#include "ClientFineTune/RecordFile.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Sha256.hpp"

namespace ClientFineTune::ModelPackage {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// write() checks these only for existence and in this order, so the first missing one is the one
// named in the error.
constexpr std::array requiredComponents{"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"};
// Compared with whole relative paths, so only top-level files of these names are left out;
// "sub/README.md" stays in the package.
constexpr std::array runtimeOnlyFiles{"README.md", "SOURCE.json", "export-report.json"};

// Either source names a file that the ZIP writer reads, or bytes holds generated text; add()
// chooses by whether source is set.
struct Entry {
    std::string path;                // inside the package
    std::optional<fs::path> source;  // copied from this file, or
    std::string bytes;               // these bytes when there is no source
};

// Pretty text, keys sorted; text that is not UTF-8 is refused rather than silently replaced, since
// a manifest path that differs from its entry's name would make the package unverifiable.
std::string encoded(const json& value, bool escapeSlashes) {
    std::string text;
    try {
        // Indents by two spaces and leaves non-ASCII characters unescaped; strict mode turns
        // invalid UTF-8 into a type_error. A newline follows the last brace.
        text = value.dump(2, ' ', false, json::error_handler_t::strict) + "\n";
    } catch (const json::type_error&) {
        throw Platform::JsonError("A text of the model package is not valid UTF-8.");
    }
    if (!escapeSlashes) {
        return text;
    }
    // Only SOURCE.json is encoded with escapeSlashes set, so only its text writes "/" as "\/".
    return RecordFile::escapingSlashes(text);
}

// zip_discard closes without writing, so an Archive left by a throw abandons the archive instead
// of finishing it.
struct ArchiveDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Archive = std::unique_ptr<zip_t, ArchiveDiscard>;

// zip_strerror reports the archive's most recent error, so this has to be called right after the
// call that failed.
[[noreturn]] void writerFailed(zip_t* archive) { throw PackageError::unwritable(zip_strerror(archive)); }

void add(zip_t* archive, const Entry& entry) {
    // The buffer source is given freep 0, so libzip neither copies nor frees entry.bytes; the
    // Entry must stay alive until zip_close has run.
    zip_source_t* source = entry.source ? zip_source_file(archive, entry.source->c_str(), 0, -1)
                                        : zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) {
        writerFailed(archive);
    }
    const zip_int64_t index = zip_file_add(archive, entry.path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        // When zip_file_add fails, the source still belongs to the caller and is freed here; after
        // a successful add the archive owns it.
        zip_source_free(source);
        writerFailed(archive);
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Every entry is stored uncompressed. Generated entries get the current time as their
    // modification time, while file entries take theirs from the file source.
    if (zip_set_file_compression(archive, at, ZIP_CM_STORE, 0) != 0 ||
        (!entry.source && zip_file_set_mtime(archive, at, std::time(nullptr), 0) != 0)) {
        writerFailed(archive);
    }
}

void writeArchive(const fs::path& partial, const std::vector<Entry>& entries, const Entry& manifest) {
    int openError = 0;
    // ZIP_TRUNCATE empties a file already at the partial path instead of opening it as an existing
    // archive to add to.
    Archive archive(zip_open(partial.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const std::string description = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw PackageError::unwritable(description);
    }
    for (const Entry& entry : entries) {
        add(archive.get(), entry);
    }
    add(archive.get(), manifest);
    // zip_close is where the sources are read and the file is written. On failure the archive
    // stays open, and the Archive deleter discards it.
    if (zip_close(archive.get()) != 0) {
        writerFailed(archive.get());
    }
    // A successful zip_close has already freed the handle, so it is released to keep the deleter
    // from discarding it a second time.
    archive.release();
}

// Removes the partial package an interrupted write left and the ZIP writer's own temporary files,
// which it names after the partial file plus a random suffix; a kill while the archive is being
// closed leaves one of those behind.
void removeLeftovers(const fs::path& partial) {
    const std::string prefix = partial.filename().string();
    std::error_code ec;
    std::vector<fs::path> doomed;
    // Cleanup is best effort: a listing error ends the scan, and failed removals are ignored.
    // Paths are collected first, so the folder is not changed while it is being iterated.
    for (fs::directory_iterator it(partial.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        // A prefix match catches both the partial file itself and the writer's temporary files,
        // whose names extend it.
        if (it->path().filename().string().starts_with(prefix)) {
            doomed.push_back(it->path());
        }
    }
    for (const fs::path& path : doomed) {
        fs::remove_all(path, ec);
    }
}

void flushToDisk(const fs::path& file) {
    // The finished file is reopened only to fsync it, so its bytes reach the disk before the
    // rename makes it the destination; a failed close counts as a failure too.
    Platform::FileDescriptor handle(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    if (!handle.isOpen() || ::fsync(handle.get()) != 0 || handle.close() != 0) {
        throw Platform::FileError(fmt::format("Could not write the model file {}: {}", file, std::strerror(errno)));
    }
}

}  // namespace

std::vector<std::string> write(const fs::path& runtime, const Descriptor& descriptor, const json& source,
                               const fs::path& destination) {
    for (const char* component : requiredComponents) {
        std::error_code ec;
        // With an error code, a path whose status cannot be read counts as missing instead of
        // throwing a filesystem error.
        if (!fs::exists(runtime / component, ec)) {
            throw PackageError::incomplete(component);
        }
    }
    std::vector<Entry> entries;
    for (std::string& path : files(runtime)) {
        if (std::find(runtimeOnlyFiles.begin(), runtimeOnlyFiles.end(), path) == runtimeOnlyFiles.end()) {
            fs::path file = runtime / path;
            entries.push_back({std::move(path), std::move(file), {}});
        }
    }
    // Checked after the folder listing, so errors from the runtime folder are reported before a
    // bad provenance object.
    if (!source.is_object()) {
        throw Platform::JsonError("The provenance of a model package must be a JSON object.");
    }
    RecordFile::requireFinite(source);
    entries.push_back({"model.json", std::nullopt, encoded(json(descriptor), false)});
    entries.push_back({"SOURCE.json", std::nullopt, encoded(source, true)});
    // The two generated entries join the runtime files in one path order, which is both the
    // archive order and the manifest order.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.path < b.path; });

    json listed = json::array();
    for (const Entry& entry : entries) {
        const FileHash hashed =
            entry.source ? hash(*entry.source)
                         : FileHash{static_cast<std::int64_t>(entry.bytes.size()), Platform::Sha256::hex(entry.bytes)};
        // Generated texts always end in a newline, so in practice this catches empty runtime
        // files, reporting the first one in package order.
        if (hashed.size < 1) {
            throw PackageError::emptyFile(entry.path);
        }
        listed.push_back({{"path", entry.path}, {"sha256", hashed.sha256}, {"sizeBytes", hashed.size}});
    }
    const json manifestObject{
        {"files", listed}, {"modelID", descriptor.id}, {"schemaVersion", 1}, {"version", descriptor.version}};
    const Entry manifest{"manifest.json", std::nullopt, encoded(manifestObject, false)};

    // Leftovers of a killed run are removed before zip_open reuses the partial name.
    const fs::path partial = Platform::Files::partialSibling(destination);
    removeLeftovers(partial);
    std::error_code ignored;
    try {
        writeArchive(partial, entries, manifest);
        flushToDisk(partial);
    } catch (...) {
        fs::remove(partial, ignored);
        throw;
    }
    std::error_code ec;
    // On one volume, rename replaces an existing destination in a single step, so the destination
    // holds either the old package or the new one.
    fs::rename(partial, destination, ec);
    if (ec) {
        throw Platform::FileError(
            fmt::format("Could not move the model file into place at {}: {}", destination, ec.message()));
    }
    // Returned in archive order; manifest.json is left out because it describes the other entries.
    std::vector<std::string> paths;
    for (const Entry& entry : entries) {
        paths.push_back(entry.path);
    }
    return paths;
}

}  // namespace ClientFineTune::ModelPackage
