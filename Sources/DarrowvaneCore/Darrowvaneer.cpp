// The export run: staging folder beside the output, copy of the template, both models rewritten,
// the staging folder moved into place without replacing anything that appeared meanwhile.
#include "DarrowvaneCore/Darrowvaneer.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <future>
#include <iterator>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Numbers.hpp"
#include "Platform/Uuid.hpp"

namespace DarrowvaneCore {
namespace {

namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

fs::path modelFolder(const fs::path& runtime, Component component) {
    return runtime / (std::string(WhisperTemplateMapping::rawValue(component)) + ".mlmodelc");
}

// The output without a trailing separator, so its last component is its name.
fs::path withoutTrailingSeparator(const fs::path& path) {
    return path.has_filename() ? path : path.parent_path();
}

// Removes staging folders an interrupted export of the same output left behind.
void removeStaleStaging(const fs::path& parent, const std::string& stagingPrefix) {
    std::error_code ec;
    for (fs::directory_iterator it(parent, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(stagingPrefix)) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

// The models' weight files where they are plain files in real folders of the runtime.
std::set<fs::path> weightFilesOf(const fs::path& runtime) {
    std::set<fs::path> files;
    for (const Component component : WhisperTemplateMapping::allComponents) {
        const fs::path model = modelFolder(runtime, component);
        const fs::path weights = model / "weights";
        const fs::path file = weights / "weight.bin";
        if (fs::is_directory(fs::symlink_status(model)) && fs::is_directory(fs::symlink_status(weights)) &&
            fs::is_regular_file(fs::symlink_status(file))) {
            files.insert(file);
        }
    }
    return files;
}

// Copies the folder as a recursive copy that keeps links as links would, without the given files.
void copyLeavingOut(const fs::path& from, const fs::path& to, const std::set<fs::path>& leftOut) {
    fs::create_directory(to, from);
    for (const fs::directory_entry& entry : fs::directory_iterator(from)) {
        if (leftOut.contains(entry.path())) {
            continue;
        }
        const fs::path target = to / entry.path().filename();
        if (!entry.is_symlink() && entry.is_directory()) {
            copyLeavingOut(entry.path(), target, leftOut);
        } else {
            fs::copy(entry.path(), target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
    }
}

// Moves the finished folder into place; an entry that appeared at the output meanwhile is never
// replaced.
void moveIntoPlace(const fs::path& staging, const fs::path& output) {
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, output.c_str(), RENAME_NOREPLACE) != 0) {
        const int error = errno;
        if (error == EEXIST) {
            throw ExportError::invalidFile(output.string() + " already exists");
        }
        throw fs::filesystem_error("could not move the exported runtime into place", staging, output,
                                   std::error_code(error, std::generic_category()));
    }
}

// Waits until the file's data is on the disk, so that a complete-looking output folder never holds
// weight files a crash cut short.
void flushToDisk(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    int error = fd < 0 ? errno : 0;
    if (fd >= 0) {
        if (::fsync(fd) != 0) {
            error = errno;
        }
        ::close(fd);
    }
    if (error != 0) {
        throw Platform::FileError(fmt::format("Could not write the file {}: {}", file.string(), std::strerror(error)));
    }
}

// Removes the staging folder on every way out of a run; errors of that removal are ignored.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

Darrowvaneer::Darrowvaneer(std::shared_ptr<const SafeTensors> sourceTensors, fs::path templateRuntime,
                           fs::path outputRuntime)
    : source(std::move(sourceTensors)), template_(std::move(templateRuntime)), output(std::move(outputRuntime)) {}

std::vector<Darrowvaneer::TensorReport> Darrowvaneer::run(std::stop_token stop) const {
    if (!source) {
        throw std::invalid_argument("the exporter needs source tensors");
    }
    const fs::path target = withoutTrailingSeparator(output);
    std::error_code ec;
    if (fs::exists(target, ec) || fs::is_symlink(target, ec)) {
        throw ExportError::invalidFile(target.string() + " already exists");
    }
    Platform::checkCancellation(stop);
    const fs::path parent = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string stagingPrefix = "." + target.filename().string() + ".partial-";
    removeStaleStaging(parent, stagingPrefix);
    const StagingFolder staging(parent / (stagingPrefix + Platform::newUuid()));

    copyTemplate(template_, staging.path());
    // Opened right after the copy, so both models' weights come from the template copied.
    const fs::path resolvedTemplate = fs::canonical(template_);
    std::vector<MILBlobReader> templateWeights;
    for (const Component component : WhisperTemplateMapping::allComponents) {
        templateWeights.emplace_back(modelFolder(resolvedTemplate, component) / "weights" / "weight.bin");
    }
    std::vector<TensorReport> reports;
    // Each finished weight file goes to the disk on a thread of its own while the next model is
    // encoded; leaving this scope early waits for those threads before the staging folder goes.
    std::vector<std::future<void>> flushes;
    for (std::size_t index = 0; index < std::size(WhisperTemplateMapping::allComponents); ++index) {
        const Component component = WhisperTemplateMapping::allComponents[index];
        Platform::checkCancellation(stop);
        const auto start = std::chrono::steady_clock::now();
        std::vector<TensorReport> componentReports =
            exportComponent(component, modelFolder(staging.path(), component), templateWeights[index], stop);
        reports.insert(reports.end(), std::make_move_iterator(componentReports.begin()),
                       std::make_move_iterator(componentReports.end()));
        flushes.push_back(std::async(std::launch::async, flushToDisk,
                                     modelFolder(staging.path(), component) / "weights" / "weight.bin"));
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        if (log) {
            log(fmt::format("{}: {} s", WhisperTemplateMapping::rawValue(component),
                            Platform::Numbers::fixed(elapsed.count(), 1)));
        }
    }
    for (std::future<void>& flush : flushes) {
        flush.get();
    }
    Platform::checkCancellation(stop);
    moveIntoPlace(staging.path(), target);
    return reports;
}

void Darrowvaneer::copyTemplate(const fs::path& templateRuntime, const fs::path& destination) {
    const fs::path resolved = fs::canonical(templateRuntime);
    copyLeavingOut(resolved, destination, weightFilesOf(resolved));
    for (const Component component : WhisperTemplateMapping::allComponents) {
        const fs::path model = modelFolder(destination, component);
        replaceLinkWithCopy(model);
        replaceLinkWithCopy(model / "weights");
        replaceLinkWithCopy(model / "weights" / "weight.bin");
        replaceLinkWithCopy(model / "model.mil");
    }
}

void Darrowvaneer::replaceLinkWithCopy(const fs::path& location) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(location, ec))) {
        return;
    }
    const fs::path target = fs::canonical(location);
    fs::remove(location);
    fs::copy(target, location, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
}

}  // namespace DarrowvaneCore
