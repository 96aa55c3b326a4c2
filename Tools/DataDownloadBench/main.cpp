// Measures a resource data part's download (RangeDownload from a server on 127.0.0.1) next to
// `curl -o /dev/null` of the same address, and its SHA-256 (DataStore::sha256) next to `sha256sum`.
// Usage: data-download-bench [bytes] [folder]   (default 1000000000 bytes in the temporary folder)
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "BenchFiles.hpp"
#include "FineTuneData/DataStore.hpp"
#include "FineTuneData/RangeDownload.hpp"
#include "Platform/Numbers.hpp"
#include "RangeHttpServer.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace fs = std::filesystem;
using DataDownloadBench::runProgram;
using DataDownloadBench::writeContent;
using FineTuneDataTesting::HttpRequest;
using FineTuneDataTesting::RangeHttpServer;

namespace {

// Best wall time of `runs` runs, in seconds.
double bestSeconds(int runs, const std::function<void()>& work) {
    // Starts above any real time, so the first run always sets the best.
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        // Only the fastest run counts, which leaves out a first run that still fills the page
        // cache.
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// Throughput is decimal megabytes over seconds: 1,000,000,000 bytes in 2 s prints 500.0 MB/s. The
// ratio is ours over the other's time, so 0.80 means ours took 80 % as long.
void report(const char* what, std::int64_t bytes, double ours, const char* otherName, double other) {
    const double mb = static_cast<double>(bytes) / 1e6;
    fmt::print("{:<10} ours {:>8} MB/s   {:<22} {:>8} MB/s   time ratio {}\n", what,
               Platform::Numbers::fixed(mb / ours, 1), otherName, Platform::Numbers::fixed(mb / other, 1),
               Platform::Numbers::fixed(ours / other, 2));
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: data-download-bench [BYTES [FOLDER]]   (default 1000000000 bytes in the temporary folder)\n",
         .mostPositionals = 2});
    const std::int64_t size = arguments.positionalInteger(0, 1'000'000'000, 1);
    const fs::path folder = fs::path(arguments.positional(1).value_or(fs::temp_directory_path())) /
                            ("data-download-bench-" + std::to_string(::getpid()));
    // Created before the try, so the error path below can remove it too.
    fs::create_directories(folder);
    const fs::path source = folder / "part.orvelindata";
    // The download goes to a .part file under .downloads, not over the served source.
    const fs::path partial = folder / ".downloads" / "part.orvelindata.part";
    try {
        writeContent(source, size);
        RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serveFile(source, size, r); });
        const std::string url = server.url("part.orvelindata");
        // Every measurement below takes the best of these three runs.
        const int runs = 3;

        // Writing to /dev/null times transfer alone; the next measurement adds writing a real
        // file, for a fairer match with fetch.
        const double curlSeconds = bestSeconds(runs, [&] { runProgram({"curl", "-s", "-o", "/dev/null", url}); });
        const fs::path curlCopy = folder / "curl-copy";
        const double curlFileSeconds = bestSeconds(runs, [&] {
            // Deleted before every run, so each curl writes a whole new file.
            fs::remove(curlCopy);
            runProgram({"curl", "-s", "-o", curlCopy.string(), url});
        });
        fs::remove(curlCopy);
        const double fetchSeconds = bestSeconds(runs, [&] {
            // Removed before every fetch, so each run writes the whole file from nothing.
            fs::remove(partial);
            FineTuneData::RangeDownload::fetch(url, partial, size, 1, [](std::int64_t) {});
        });
        // Checks the last fetch's file against the expected size before it is hashed and timed.
        if (fs::file_size(partial) != static_cast<std::uintmax_t>(size)) {
            throw std::runtime_error("the download is incomplete");
        }
        // sha256sum hashes the source while DataStore::sha256 hashes the downloaded copy; both
        // have the same size, so their times compare.
        const double sumSeconds = bestSeconds(runs, [&] { runProgram({"sha256sum", source.string()}); });
        std::string digest;
        // The digest from the last run is kept for printing.
        const double hashSeconds = bestSeconds(runs, [&] { digest = FineTuneData::DataStore::sha256(partial); });

        fmt::print("{} bytes from {}, best of {} runs (page cache warm)\n", size, url, runs);
        report("download", size, fetchSeconds, "curl -o /dev/null", curlSeconds);
        report("download", size, fetchSeconds, "curl -o <file>", curlFileSeconds);
        report("sha256", size, hashSeconds, "sha256sum", sumSeconds);
        fmt::print("digest {}\n", digest);
    } catch (const std::exception& error) {
        fmt::print(stderr, "data-download-bench: {}\n", error.what());
        fs::remove_all(folder);
        return 1;
    }
    // Removes everything written, the source and downloaded copy included.
    fs::remove_all(folder);
    return 0;
}
