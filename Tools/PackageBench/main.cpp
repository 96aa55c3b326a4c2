// Benchmark of the model package writer and the input archive unpacker. Writes a checkpoint of the
// real base model's shape and its template runtime, packs the runtime with the package writer and
// with `zip -0 -r`; then makes a folder of recordings, zips it with `zip -r` and unpacks it with
// the unpacker and with `unzip`. Each timing is the best of two runs from a warm cache; the
// package writer's times include its flush to disk, so zip's are shown with and without `sync`.
//
// Usage: bench-package [options]
//   --work DIR            work folder, which must not exist (default: a new folder under /tmp)
//   --runtime DIR         pack this runtime folder instead of generating one
//   --encoder-layers N    (default 32)
//   --decoder-layers N    (default 4)
//   --bits N              width of the template's palettized constants, 1 to 8 (default 6)
//   --archive-mb N        size of the recordings archive in megabytes (default 2048)
//   --keep                leave the work folder in place
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ClientFineTune/InputArchive.hpp"
#include "ClientFineTune/ModelPackage.hpp"
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/ExternalProgram.hpp"
#include "ToolArguments/ToolArguments.hpp"

namespace {

namespace fs = std::filesystem;
namespace ModelPackage = ClientFineTune::ModelPackage;
namespace InputArchive = ClientFineTune::InputArchive;
using Clock = std::chrono::steady_clock;

constexpr const char* usage =
    "usage: bench-package [--work DIR] [--runtime DIR] [--encoder-layers N] [--decoder-layers N] [--bits N]\n"
    "                     [--archive-mb N] [--keep]\n";

// These defaults are used when an option is absent. `work` and `runtime` stay empty unless given.
struct Settings {
    std::optional<fs::path> work;
    std::optional<fs::path> runtime;
    std::int64_t encoderLayers = 32;
    std::int64_t decoderLayers = 4;
    int bits = 6;
    std::int64_t archiveMegabytes = 2048;
    bool keep = false;
};

// The layer counts and `--archive-mb` must be at least 1, and `--bits` must be from 1 to 8.
Settings parse(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = usage,
         .valueOptions = {"--work", "--runtime", "--encoder-layers", "--decoder-layers", "--bits", "--archive-mb"},
         .flags = {"--keep"}});
    Settings settings;
    settings.work = arguments.text("--work");
    settings.runtime = arguments.text("--runtime");
    settings.encoderLayers = arguments.integer("--encoder-layers", settings.encoderLayers, 1);
    settings.decoderLayers = arguments.integer("--decoder-layers", settings.decoderLayers, 1);
    settings.bits = static_cast<int>(arguments.integer("--bits", settings.bits, 1, 8));
    settings.archiveMegabytes = arguments.integer("--archive-mb", settings.archiveMegabytes, 1);
    settings.keep = arguments.given("--keep");
    return settings;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Each external program run by `run` gets this 30-minute limit, because zipping or unzipping
// gigabytes can take minutes.
constexpr Platform::ExternalProgramLimits longRun{.time = std::chrono::minutes(30)};

void run(const std::vector<std::string>& arguments) { Platform::runExternalProgram(arguments, longRun); }

void flushToDisk() { run({"sync"}); }

// Only regular files count, so directory entries add nothing to the total.
std::uintmax_t bytesBelow(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            bytes += entry.file_size();
        }
    }
    return bytes;
}

// The best of two timed runs, each after `prepare` (untimed) and with dirty pages written out first.
double bestOfTwo(const std::function<void()>& prepare, const std::function<void()>& step) {
    // The starting value is larger than any real time, so the first round always replaces it.
    double best = 1e300;
    for (int round = 0; round < 2; ++round) {
        prepare();
        // Dirty pages left by `prepare` or by the previous round are flushed before the clock
        // starts, so the timed step is not charged for them.
        flushToDisk();
        const auto start = Clock::now();
        step();
        best = std::min(best, secondsSince(start));
    }
    return best;
}

fs::path generatedRuntime(const Settings& settings, const fs::path& work) {
    MakeTinyCheckpoint::Options options;
    options.configuration = MakeTinyCheckpoint::baseModelShape(settings.encoderLayers, settings.decoderLayers);
    // The token table gets exactly as many rows as the vocabulary of the base model's shape.
    options.tokenRows = options.configuration.vocabSize;
    auto start = Clock::now();
    MakeTinyCheckpoint::write(work / "checkpoint", options);
    fmt::print("checkpoint: {:.0f} MB, written in {:.1f} s\n",
               static_cast<double>(bytesBelow(work / "checkpoint")) / 1e6, secondsSince(start));
    start = Clock::now();
    DarrowvaneCore::TemplateRuntimeGenerator::generate({work / "checkpoint", work / "runtime", settings.bits, {}});
    fmt::print("runtime: generated in {:.1f} s ({}-bit tables)\n", secondsSince(start), settings.bits);
    // Only the runtime is benchmarked, so the checkpoint is removed once the runtime has been
    // generated from it.
    fs::remove_all(work / "checkpoint");
    return work / "runtime";
}

// A WAV file of 16-bit mono noise shaped like quiet speech: compressible, though not by much.
void writeRecording(const fs::path& file, std::int64_t bytes, std::uint32_t seed) {
    std::ofstream out(file, std::ios::binary);
    // A WAV header takes 44 bytes. With 32 MiB files this leaves 33554388 data bytes, which is
    // 16777194 samples, so each file is exactly `bytes` long.
    const auto dataBytes = static_cast<std::uint32_t>(bytes - 44);
    const auto le32 = [&out](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto le16 = [&out](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    out.write("RIFF", 4);
    // The RIFF size counts everything after its own 8 bytes: the 36 remaining header bytes plus
    // the data.
    le32(dataBytes + 36);
    out.write("WAVEfmt ", 8);
    le32(16);
    le16(1);
    le16(1);
    // The format is 16000 Hz mono 16-bit. The byte rate is 16000 × 2 = 32000 and each frame takes
    // 2 bytes.
    le32(16000);
    le32(32000);
    le16(2);
    le16(16);
    out.write("data", 4);
    le32(dataBytes);
    std::vector<std::int16_t> samples(dataBytes / 2);
    std::uint32_t state = seed;
    std::int32_t level = 0;
    for (auto& sample : samples) {
        // This linear congruential step advances a 32-bit state, and unsigned wrap-around does the
        // modulo.
        state = state * 1664525U + 1013904223U;
        // `state >> 20` gives 0 to 4095, and subtracting 2048 gives -2048 to 2047. Averaging this
        // with 7 parts of the previous level smooths the noise and keeps the level within ±2048,
        // so ×4 fits in int16. For seed 0, the first state gives 966 - 2048 = -1082, which becomes
        // a level of -135 and a sample of -540.
        level = (level * 7 + static_cast<std::int32_t>(state >> 20) - 2048) / 8;
        sample = static_cast<std::int16_t>(level * 4);
    }
    out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
}

void line(std::string_view what, double seconds, double bytes) {
    // The rate is megabytes per second, so 1e9 bytes in 2 s prints 500.0.
    fmt::print("{:<28} {:7.2f} s, {:7.1f} MB/s\n", what, seconds, bytes / 1e6 / seconds);
}

void benchPackage(const fs::path& runtime, const fs::path& work) {
    const auto runtimeBytes = static_cast<double>(bytesBelow(runtime));
    fmt::print("runtime folder: {:.0f} MB\n", runtimeBytes / 1e6);
    ModelPackage::Descriptor descriptor;
    descriptor.version = "bench";
    descriptor.summary = "bench";
    const nlohmann::json source = {{"base", "bench"}};
    const fs::path package = work / "bench.orvelinmodel";
    const fs::path zipped = work / "zip0.zip";
    // A leftover archive is deleted before each zip round, because `zip` would otherwise update
    // the existing archive instead of writing a new one.
    const auto removeZip = [&] { fs::remove(zipped); };
    const auto zip = [&] { run({"zip", "-0", "-r", "-q", zipped.string(), runtime.string()}); };
    // The package writer gets no preparation step between its two rounds.
    const double packSeconds = bestOfTwo([] {}, [&] { ModelPackage::write(runtime, descriptor, source, package); });
    const double zipSeconds = bestOfTwo(removeZip, zip);
    // This variant adds a `sync` inside the timed step, so zip pays for flushing to disk as the
    // package writer does.
    const double zipSyncSeconds = bestOfTwo(removeZip, [&] {
        zip();
        flushToDisk();
    });
    line("package writer (with fsync):", packSeconds, runtimeBytes);
    line("zip -0 -r:", zipSeconds, runtimeBytes);
    line("zip -0 -r, then sync:", zipSyncSeconds, runtimeBytes);
    // The ratios are zip's time over the package writer's, so 2.00 means the package writer took
    // half as long.
    fmt::print("packing speed: {:.2f} of zip -0 -r ({:.2f} of zip -0 -r with sync)\n", zipSeconds / packSeconds,
               zipSyncSeconds / packSeconds);
    fs::remove(package);
    fs::remove(zipped);
}

void benchUnpack(std::int64_t megabytes, const fs::path& work) {
    const fs::path recordings = work / "recordings";
    fs::create_directories(recordings);
    constexpr std::int64_t fileBytes = 32 << 20;
    // This gives the number of 32 MiB files: 2048 MB makes 64 files. Below 32 MB the division
    // gives 0, and the `max` raises it to 1.
    const std::int64_t files = std::max<std::int64_t>(1, (megabytes << 20) / fileBytes);
    for (std::int64_t i = 0; i < files; ++i) {
        // The file names are non-ASCII, so the timed unpacking handles such names in the archive.
        writeRecording(recordings / fmt::format("запись-{:03}.wav", i), fileBytes, static_cast<std::uint32_t>(i));
    }
    const fs::path archive = work / "recordings.zip";
    auto start = Clock::now();
    run({"zip", "-r", "-q", archive.string(), recordings.string()});
    // The source recordings are removed so that only the archive and the unpacked copies take
    // space. The printed zip time includes this removal.
    fs::remove_all(recordings);
    const auto archiveBytes = static_cast<double>(fs::file_size(archive));
    // The unpacked size is computed from the sizes written, not measured from disk.
    const auto unpackedBytes = static_cast<double>(files * fileBytes);
    fmt::print("recordings archive: {} files, {:.0f} MB unpacked, {:.0f} MB zipped in {:.1f} s\n", files,
               unpackedBytes / 1e6, archiveBytes / 1e6, secondsSince(start));
    const fs::path target = work / "unpacked";
    // Each unpack round starts from a missing target folder, and the folder is removed again at
    // the end.
    const auto clear = [&] { fs::remove_all(target); };
    const double unpackSeconds = bestOfTwo(clear, [&] { InputArchive::unpack(archive, target); });
    const double unzipSeconds = bestOfTwo(clear, [&] {
        run({"unzip", "-q", archive.string(), "-d", target.string()});
    });
    line("input archive unpacker:", unpackSeconds, unpackedBytes);
    line("unzip:", unzipSeconds, unpackedBytes);
    fmt::print("unpacking speed: {:.2f} of unzip\n", unzipSeconds / unpackSeconds);
    clear();
    fs::remove(archive);
}

fs::path newWorkFolder() {
    std::string pattern = (fs::temp_directory_path() / "bench-package-XXXXXX").string();
    // `mkdtemp` replaces the XXXXXX in place with a unique suffix and creates the folder. It
    // returns null on failure.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a work folder under " + fs::temp_directory_path().string());
    }
    return pattern;
}

}  // namespace

int main(int argc, char** argv) {
    const Settings settings = parse(argc, argv);
    fs::path work;
    try {
        if (settings.work) {
            work = *settings.work;
            // `create_directories` returns false when the folder already exists. The folder is
            // then refused and left untouched, because it is not this program's.
            if (!fs::create_directories(work)) {
                std::fprintf(stderr, "bench-package: the work folder %s exists already\n", work.c_str());
                return 2;
            }
        } else {
            work = newWorkFolder();
        }
        // A runtime given with `--runtime` is packed where it is. Only a generated runtime lies
        // inside the work folder.
        const fs::path runtime = settings.runtime ? *settings.runtime : generatedRuntime(settings, work);
        benchPackage(runtime, work);
        benchUnpack(settings.archiveMegabytes, work);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench-package: %s\n", error.what());
        // The work folder is still empty when the failure came before it was set, so nothing is
        // removed then.
        if (!settings.keep && !work.empty()) {
            fs::remove_all(work);
        }
        return 1;
    }
    if (!settings.keep) {
        fs::remove_all(work);
    }
    return 0;
}
