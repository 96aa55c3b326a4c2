// Decode speed of loadAudio against the ffmpeg program on one file, as times real time.
//
//   audio-decode-bench [FILE]
//
// Without FILE it makes a 10-minute 44.1 kHz stereo MP3 with Tools/AudioFixtures (in a temporary
// folder) and measures that. Each side runs three times; the fastest run counts.
#include "FineTuneData/AudioDecoding.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Wraps the text in single quotes and turns each quote into '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shellQuoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

template <typename Run>
double fastestSeconds(Run run) {
    // Starts far above any real time so the first run always replaces it. The minimum of three
    // runs is kept.
    double best = 1e300;
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

int runBenchmark(const std::filesystem::path& file) {
    std::size_t samples = 0;
    const double ours = fastestSeconds([&] { samples = FineTuneData::loadAudio(file).size(); });
    // The audio length is derived from the number of decoded samples at loadAudio's rate.
    const double audioSeconds = static_cast<double>(samples) / FineTuneData::audioSampleRate;

    // Asks ffmpeg for mono 16 kHz 32-bit float output and throws the bytes away, so only the
    // decoding and resampling are timed.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -i " + shellQuoted(file.string()) +
                                " -ac 1 -ar 16000 -f f32le - > /dev/null";
    const double theirs = fastestSeconds([&] {
        // A nonzero status throws, and main reports the message and exits with 1.
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("the ffmpeg program failed");
        }
    });

    fmt::print("file: {} ({:.1f} s of audio)\n", file.string(), audioSeconds);
    fmt::print("loadAudio (soxr very high quality): {:.3f} s, {:.0f}x real time\n", ours, audioSeconds / ours);
    fmt::print("ffmpeg -ac 1 -ar 16000 -f f32le:    {:.3f} s, {:.0f}x real time\n", theirs, audioSeconds / theirs);
    // A ratio above 1 means loadAudio is slower than the ffmpeg program.
    fmt::print("loadAudio takes {:.2f}x the time of the ffmpeg program\n", ours / theirs);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: audio-decode-bench [FILE]   (default: a generated 10-minute 44.1 kHz stereo MP3)\n",
         .mostPositionals = 1});
    try {
        if (const auto file = arguments.positional(0)) {
            return runBenchmark(*file);
        }
        std::string folder = (std::filesystem::temp_directory_path() / "audio-decode-bench-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, which is why the string's writable buffer is
        // passed.
        if (::mkdtemp(folder.data()) == nullptr) {
            throw std::runtime_error("could not create a temporary folder");
        }
        // The fixture script is taken from the source tree and asked for its benchmark file.
        const std::string script = std::string(ORVELIN_SOURCE_DIR) + "/Tools/AudioFixtures/make-audio-fixtures";
        int status = std::system((shellQuoted(script) + " " + shellQuoted(folder) + " --benchmark").c_str());
        // The benchmark runs only if the script succeeded.
        if (status == 0) {
            status = runBenchmark(std::filesystem::path(folder) / "long-44k-stereo.mp3");
        }
        std::filesystem::remove_all(folder);
        // Any nonzero status, from the script or the benchmark, becomes exit code 1.
        return status == 0 ? 0 : 1;
    } catch (const std::exception& error) {
        fmt::print(stderr, "audio-decode-bench: {}\n", error.what());
        return 1;
    }
}
