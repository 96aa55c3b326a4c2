// Measures the data installer on one resource data part served from 127.0.0.1: download, SHA-256
// check and unpacking into the data store, next to `curl -o`, `sha256sum` and `tar --zstd -xf` of
// the same file run one after another.
// Usage: data-install-bench [content bytes] [folder] [runs]   (default 2000000000 bytes, the
// temporary folder, 2 runs; the part holds pseudo-random bytes, so it is about as large)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <vector>

#include "BenchFiles.hpp"
#include "FineTuneData/DataInstaller.hpp"
#include "MakeDataParts/DataPartWriter.hpp"
#include "ManualExecutor.hpp"
#include "Platform/Numbers.hpp"
#include "RangeHttpServer.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace fs = std::filesystem;
using DataDownloadBench::runProgram;
using DataDownloadBench::writeContent;
using FineTuneData::DataInstaller;
using FineTuneData::DataManifest;
using FineTuneDataTesting::HttpRequest;
using FineTuneDataTesting::RangeHttpServer;

namespace {

// Wall time of one call, on the monotonic clock.
double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two phases of one installation; the tools' timings are split the same way so the columns
// compare.
struct Timing {
    double download = 0;
    double checkAndUnpack = 0;
    double total() const { return download + checkAndUnpack; }
};

// One download job of the installer into an empty store; the owner thread is this one.
Timing installOnce(const DataManifest& manifest, const fs::path& root) {
    // Starts from an empty store on every run, so nothing is already installed.
    fs::remove_all(root);
    // options.post hands the installer this executor, so the work it posts is run by
    // owner.runUntil below, on this thread.
    FineTuneDataTesting::ManualExecutor owner;
    DataInstaller::Options options;
    options.post = owner.executor();
    DataInstaller installer(manifest, FineTuneData::DataStore(root), options);
    Timing timing;
    std::chrono::steady_clock::time_point installing;
    const auto start = std::chrono::steady_clock::now();
    // Records the moment the state turns to installing; the time before it counts as download and
    // the time after it as check and unpack.
    installer.onChange = [&](DataInstaller::Field field) {
        if (field == DataInstaller::Field::state && installer.state().which == DataInstaller::State::Case::installing) {
            installing = std::chrono::steady_clock::now();
        }
    };
    installer.download();
    // Runs the posted work until the installer has no task left, for at most an hour; false means
    // the limit ran out.
    if (!owner.runUntil([&] { return !installer.hasTask(); }, std::chrono::hours(1))) {
        throw std::runtime_error("the installation did not end");
    }
    const auto end = std::chrono::steady_clock::now();
    // The task ended without installing the part, and the state's text says why.
    if (!installer.isComplete()) {
        throw std::runtime_error("the part was not installed: " + installer.state().text);
    }
    timing.download = std::chrono::duration<double>(installing - start).count();
    timing.checkAndUnpack = std::chrono::duration<double>(end - installing).count();
    return timing;
}

// Removes the copy and the unpack target before and after, so each run starts fresh and only one
// copy occupies the disk.
Timing toolsOnce(const std::string& url, const fs::path& folder) {
    const fs::path file = folder / "curl-copy.orvelindata";
    const fs::path target = folder / "tar-target";
    fs::remove(file);
    fs::remove_all(target);
    Timing timing;
    // With -f, curl fails on an HTTP error status, and runProgram then throws.
    timing.download = seconds([&] { runProgram({"curl", "-s", "-f", "-o", file.string(), url}); });
    // Hash, folder creation and unpacking are timed together, matching the installer's single
    // phase after the download.
    timing.checkAndUnpack = seconds([&] {
        runProgram({"sha256sum", file.string()});
        fs::create_directories(target);
        runProgram({"tar", "--zstd", "-xf", file.string(), "-C", target.string()});
    });
    fs::remove(file);
    fs::remove_all(target);
    return timing;
}

// Two decimals, for the table columns.
std::string text(double value) { return Platform::Numbers::fixed(value, 2); }

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: data-install-bench [CONTENT_BYTES [FOLDER [RUNS]]]\n"
                  "  (default 2000000000 bytes of content in the temporary folder, 2 runs)\n",
         .mostPositionals = 3});
    const std::int64_t size = arguments.positionalInteger(0, 2'000'000'000, 1);
    // The process id in the name keeps two benchmarks running at once from sharing a folder.
    const fs::path folder = fs::path(arguments.positional(1).value_or(fs::temp_directory_path())) /
                            ("data-install-bench-" + std::to_string(::getpid()));
    const int runs = static_cast<int>(arguments.positionalInteger(2, 2, 1, 1000));
    try {
        // The content only feeds the part: once packed it is deleted, leaving the part file as the
        // one thing served.
        fs::create_directories(folder / "content");
        writeContent(folder / "content" / "model.safetensors", size);
        const fs::path partFile = folder / "part.orvelindata";
        const MakeDataParts::WrittenPart written = MakeDataParts::writeDataPart(folder / "content", partFile);
        fs::remove_all(folder / "content");

        // Serves the part file at its written size for every request.
        RangeHttpServer server(
            [&](const HttpRequest& r) { return RangeHttpServer::serveFile(partFile, written.size, r); });
        DataManifest manifest;
        manifest.version = 1;
        // The manifest points at the local server; toolsOnce later gets the part's full address
        // from manifest.url.
        manifest.baseURL = server.url("");
        manifest.parts.push_back({DataManifest::Role::baseCheckpoint, "base-checkpoint", "part.orvelindata",
                                  written.sha256, written.size, written.unpackedSize});

        fmt::print("part of {} bytes ({} bytes of content), {} runs each, alternating\n", written.size, size, runs);
        fmt::print("{:<28} {:>10} {:>16} {:>10}\n", "", "download s", "check+unpack s", "total s");
        // Huge starting totals make the first run always the best so far.
        Timing bestOurs{1e300, 1e300};
        Timing bestTools{1e300, 1e300};
        // Each iteration runs the installer and then the tools, so both see the same run-to-run
        // conditions.
        for (int i = 0; i < runs; ++i) {
            const Timing ours = installOnce(manifest, folder / "Data");
            // The installed copy is removed before the tools run, so only one unpacked copy is on
            // disk at a time.
            fs::remove_all(folder / "Data");
            const Timing tools = toolsOnce(*manifest.url(manifest.parts[0]), folder);
            fmt::print("{:<28} {:>10} {:>16} {:>10}\n", "DataInstaller", text(ours.download),
                       text(ours.checkAndUnpack), text(ours.total()));
            fmt::print("{:<28} {:>10} {:>16} {:>10}\n", "curl + sha256sum + tar", text(tools.download),
                       text(tools.checkAndUnpack), text(tools.total()));
            // The best run is chosen by its total; its split is kept with it and not mixed across
            // runs.
            if (ours.total() < bestOurs.total()) {
                bestOurs = ours;
            }
            if (tools.total() < bestTools.total()) {
                bestTools = tools;
            }
        }
        // A ratio below 1 means the installer's best total was shorter than the tools'; 30 s
        // against 40 s prints 0.75.
        fmt::print("best: installer {} s, tools {} s, ratio {}\n", text(bestOurs.total()), text(bestTools.total()),
                   text(bestOurs.total() / bestTools.total()));
    } catch (const std::exception& error) {
        // The error goes to standard error, and the folder is removed before the exit status 1.
        fmt::print(stderr, "data-install-bench: {}\n", error.what());
        fs::remove_all(folder);
        return 1;
    }
    fs::remove_all(folder);
    return 0;
}
