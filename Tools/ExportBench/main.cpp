// Benchmark of the exporter: writes a checkpoint with random weights and the template runtime
// generated from it into a work folder, then exports the checkpoint into a new runtime folder from
// that template. Prints the export's wall time, the process's peak memory during it and the
// megabytes written per second, next to `cp -r` of the template folder on the same disk.
// The default shape is the real base model's (1280 wide, 32 encoder and 4 decoder layers, a 5120
// feed-forward width, 128 mel bins, a 51866-row token table); options make it smaller.
//
// Usage: bench-export [options]
//   --work DIR            work folder, which must not exist (default: a new folder under /tmp)
//   --encoder-layers N    (default 32)
//   --decoder-layers N    (default 4)
//   --ffn N               feed-forward width of encoder and decoder (default 5120)
//   --token-rows N        rows of the token table (default 51866)
//   --bits N              width of the template's palettized constants, 1 to 8 (default 4)
//   --keep                leave the work folder in place
#include <fmt/format.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/ExternalProgram.hpp"
#include "Platform/ProcessMemory.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: bench-export [--work DIR] [--encoder-layers N] [--decoder-layers N] [--ffn N] [--token-rows N]\n"
    "                    [--bits N] [--keep]\n";

struct Settings {
    std::optional<fs::path> work;
    std::int64_t encoderLayers = 32;
    std::int64_t decoderLayers = 4;
    std::int64_t ffn = 5120;
    std::int64_t tokenRows = 51866;
    int bits = 4;
    bool keep = false;
};

Settings parse(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = usage,
         .valueOptions = {"--work", "--encoder-layers", "--decoder-layers", "--ffn", "--token-rows", "--bits"},
         .flags = {"--keep"}});
    Settings settings;
    settings.work = arguments.text("--work");
    settings.encoderLayers = arguments.integer("--encoder-layers", settings.encoderLayers, 0);
    settings.decoderLayers = arguments.integer("--decoder-layers", settings.decoderLayers, 0);
    settings.ffn = arguments.integer("--ffn", settings.ffn, 0);
    settings.tokenRows = arguments.integer("--token-rows", settings.tokenRows, 0);
    settings.bits = static_cast<int>(arguments.integer("--bits", settings.bits, 1, 8));
    settings.keep = arguments.given("--keep");
    return settings;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// User and system processor time of all threads of this process so far, in seconds.
double processorSeconds() {
    rusage own{};
    ::getrusage(RUSAGE_SELF, &own);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + 1e-6 * static_cast<double>(t.tv_usec);
    };
    return seconds(own.ru_utime) + seconds(own.ru_stime);
}

// A field of /proc/self/status in megabytes ("VmHWM", "VmRSS", "RssAnon", "RssFile").
double statusMegabytes(std::string_view field) {
    return static_cast<double>(Platform::ProcessMemory::statusBytes(field).value_or(0)) / (1024.0 * 1024.0);
}

std::uintmax_t bytesBelow(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

// Writes dirty pages out so that one timed step does not pay for the previous one's writes.
void flushToDisk() { Platform::runExternalProgram({"sync"}, {.time = std::chrono::minutes(10)}); }

fs::path newWorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "bench-export-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a work folder under " + fs::temp_directory_path().string());
    }
    return pattern;
}

void run(const Settings& settings, const fs::path& work) {
    MakeTinyCheckpoint::Options options;
    auto& c = options.configuration;
    c.encoderLayers = settings.encoderLayers;
    c.decoderLayers = settings.decoderLayers;
    c.encoderFfnDim = c.decoderFfnDim = settings.ffn;
    options.tokenRows = settings.tokenRows;
    options.timestamps = true;

    const fs::path checkpoint = work / "checkpoint";
    const fs::path templateRuntime = work / "template";
    auto start = Clock::now();
    const QuillmarkCore::WhisperConfiguration written = MakeTinyCheckpoint::write(checkpoint, options);
    fmt::print("checkpoint: 1280 wide, {}+{} layers, feed-forward {}, {} token rows, {:.0f} MB, written in {:.1f} s\n",
               written.encoderLayers, written.decoderLayers, written.encoderFfnDim, written.vocabSize,
               static_cast<double>(bytesBelow(checkpoint)) / 1e6, secondsSince(start));
    start = Clock::now();
    DarrowvaneCore::TemplateRuntimeGenerator::generate({checkpoint, templateRuntime, settings.bits, {}});
    const auto templateBytes = static_cast<double>(bytesBelow(templateRuntime));
    fmt::print("template runtime: {:.0f} MB ({}-bit tables), generated in {:.1f} s\n", templateBytes / 1e6,
               settings.bits, secondsSince(start));

    flushToDisk();
    start = Clock::now();
    Platform::runExternalProgram({"cp", "-r", templateRuntime.string(), (work / "copy").string()},
                                 {.time = std::chrono::minutes(30)});
    const double copySeconds = secondsSince(start);
    flushToDisk();
    const double copyWithFlushSeconds = secondsSince(start);
    fs::remove_all(work / "copy");
    flushToDisk();

    const fs::path output = work / "exported";
    const double residentBefore = statusMegabytes("VmRSS");
    const bool peakReset = Platform::ProcessMemory::resetPeak();
    const double processorBefore = processorSeconds();
    start = Clock::now();
    auto source = std::make_shared<const DarrowvaneCore::SafeTensors>(checkpoint);
    DarrowvaneCore::Darrowvaneer exporter(source, templateRuntime, output);
    exporter.log = [](const std::string& line) { fmt::print("  {}\n", line); };
    const auto reports = exporter.run();
    const double exportSeconds = secondsSince(start);
    const double exportProcessorSeconds = processorSeconds() - processorBefore;
    const double peak = statusMegabytes("VmHWM");
    const double anonymous = statusMegabytes("RssAnon");
    const double mapped = statusMegabytes("RssFile");
    source.reset();
    flushToDisk();
    const double exportWithFlushSeconds = secondsSince(start);
    const auto outputBytes = static_cast<double>(bytesBelow(output));

    const auto line = [](std::string_view what, double seconds, double bytes) {
        fmt::print("{:<16} {:7.2f} s, {:7.1f} MB/s\n", what, seconds, bytes / 1e6 / seconds);
    };
    line("cp -r template:", copySeconds, templateBytes);
    line("  with sync:", copyWithFlushSeconds, templateBytes);
    line("export:", exportSeconds, outputBytes);
    line("  with sync:", exportWithFlushSeconds, outputBytes);
    fmt::print("export: {:.0f} MB written, {} constants re-encoded; {:.2f}x the time of cp -r ({:.2f}x with sync)\n",
               outputBytes / 1e6, reports.size(), exportSeconds / copySeconds,
               exportWithFlushSeconds / copyWithFlushSeconds);
    fmt::print("export processor time: {:.1f} s on {} cores, {:.1f} cores busy on average\n", exportProcessorSeconds,
               std::thread::hardware_concurrency(), exportProcessorSeconds / exportSeconds);
    if (peakReset) {
        fmt::print(
            "peak memory during the export: {:.0f} MB (resident before: {:.0f} MB; at the end {:.0f} MB "
            "anonymous, {:.0f} MB of mapped files)\n",
            peak, residentBefore, anonymous, mapped);
    } else {
        fmt::print("peak memory of the whole process (could not reset it before the export): {:.0f} MB\n", peak);
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    fs::path work;
    try {
        if (settings.work) {
            work = *settings.work;
            if (!fs::create_directories(work)) {
                std::fprintf(stderr, "bench-export: %s already exists; name a new folder\n", work.c_str());
                return 2;
            }
        } else {
            work = newWorkFolder();
        }
        fmt::print("work folder: {}\n", work.string());
        run(settings, work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-export: %s\n", error.what());
        if (!settings.keep && !work.empty()) {
            std::error_code ignored;
            fs::remove_all(work, ignored);
        }
        return 1;
    }
    if (!settings.keep) {
        fs::remove_all(work);
    }
    return 0;
}
