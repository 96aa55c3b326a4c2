// Times the input survey of generated client folders of 2,000 one-minute WAV recordings (sparse
// files, so the folders cost little disk): one with 20 subfolders, a subtitle file beside each
// recording and a combined document naming a few of them; one flat folder with a plain text
// beside each recording (every recording's subtitle and text lookups hit the same big folder).
// Prints the first (cold-ish) and the best of three warm scans of each.
//
//   survey-benchmark [folder]   (default: a fresh folder under the temporary folder, removed after)
#include "FineTuneData/InputSurvey.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Writes the low `size` bytes of `value` least significant first, starting at `offset`; `bytes`
// must already be at least `offset + size` long, because indexing does not grow the string. For
// example, 32000 (0x7D00) with size 4 gives 0x00, 0x7D, 0x00, 0x00.
void putLittleEndian(std::string& bytes, std::size_t offset, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// Fills in a 44-byte PCM WAV header with the RIFF, fmt and data chunks and writes it. It then
// stretches the file to full length with resize_file, so on file systems that keep holes the
// sample bytes take no disk space. Last, it writes `marker` into the middle of the samples so the
// files differ in content.
void writeSparseWav(const fs::path& file, std::uint32_t frames, const std::string& marker) {
    std::string header(44, '\0');
    header.replace(0, 4, "RIFF");
    // The RIFF size counts everything after its own field: 36 more header bytes plus 2 bytes per
    // frame. For 960000 frames that is 1,920,036.
    putLittleEndian(header, 4, 36 + 2 * frames, 4);
    header.replace(8, 8, "WAVEfmt ");
    // The fmt chunk is 16 bytes long, with format tag 1 (integer PCM) and one channel.
    putLittleEndian(header, 16, 16, 4);
    putLittleEndian(header, 20, 1, 2);
    putLittleEndian(header, 22, 1, 2);
    // The byte rate and block align follow from mono 16-bit samples: 16000 × 2 = 32000 bytes per
    // second and 2 bytes per frame.
    putLittleEndian(header, 24, 16000, 4);
    putLittleEndian(header, 28, 32000, 4);
    putLittleEndian(header, 32, 2, 2);
    putLittleEndian(header, 34, 16, 2);
    header.replace(36, 4, "data");
    putLittleEndian(header, 40, 2 * frames, 4);
    {
        // The inner scope closes this stream, so the header is flushed to disk before resize_file
        // changes the file's length.
        std::ofstream out(file, std::ios::binary);
        out << header;
    }
    // The 2ull keeps the product in 64 bits. For 960000 frames the file is 1,920,044 bytes.
    const std::uintmax_t size = 44 + 2ull * frames;
    fs::resize_file(file, size);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    // The marker goes at half the file size, byte 960022 for a one-minute recording, well inside
    // the data chunk.
    out.seekp(static_cast<std::streamoff>(size / 2));
    out << marker;
}

// All 4000 files (2000 recordings, each with a .txt of the same stem) share one folder.
void generateFlat(const fs::path& folder) {
    fs::create_directories(folder);
    for (int i = 0; i < 2000; ++i) {
        const std::string stem = fmt::format("Лекция {:04}", i);
        writeSparseWav(folder / (stem + ".wav"), 60 * 16000, std::to_string(i));
        std::ofstream(folder / (stem + ".txt")) << "текст лекции";
    }
}

// Recording i goes into subfolder i % 20, so each of the 20 subfolders holds 100 recordings with
// their .srt files. The combined Markdown gets a heading for i = 0, 100, …, 1900, which is 20 of
// the 2000.
void generateNested(const fs::path& folder) {
    std::string combined;
    for (int i = 0; i < 2000; ++i) {
        const fs::path sub = folder / fmt::format("session-{:02}", i % 20);
        fs::create_directories(sub);
        const std::string stem = fmt::format("Запись {:04}", i);
        writeSparseWav(sub / (stem + ".wav"), 60 * 16000, std::to_string(i));
        std::ofstream(sub / (stem + ".srt")) << "1\n00:00:00,000 --> 00:00:02,000\nтекст записи\n";
        if (i % 100 == 0) {
            combined += "## " + stem + ".wav\nтекст из общего документа\n\n";
        }
    }
    std::ofstream(folder / "Транскрипты.md") << combined;
}

// The timing covers both the scan and distinct(). The distinct count is passed back through
// `recordings`.
double secondsOfScan(const fs::path& folder, std::size_t& recordings) {
    const auto start = std::chrono::steady_clock::now();
    const auto survey = FineTuneData::InputSurvey::scan(folder);
    recordings = survey.distinct().size();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `best` starts at the first scan and takes the minimum of three more. The count printed comes
// from the last scan.
void report(const char* label, const fs::path& folder) {
    std::size_t recordings = 0;
    const double first = secondsOfScan(folder, recordings);
    double best = first;
    for (int i = 0; i < 3; ++i) {
        best = std::min(best, secondsOfScan(folder, recordings));
    }
    fmt::print("{}: survey of {} recordings: first scan {:.3f} s, best warm scan {:.3f} s (target under 2 s)\n",
               label, recordings, first, best);
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage =
             "usage: survey-benchmark [FOLDER]   (default: a fresh folder under the temporary folder, removed after)\n",
         .mostPositionals = 1});
    // With no folder given, a fresh temporary folder is generated, and it is removed on both
    // success and failure.
    const bool temporary = !arguments.positional(0);
    const fs::path folder = temporary
                                ? fs::temp_directory_path() / fmt::format("orvelin-survey-benchmark-{}", ::getpid())
                                : fs::path(*arguments.positional(0));
    try {
        // A folder given on the command line that already exists is scanned as it is, without
        // being generated, so it must already hold "nested" and "flat".
        if (temporary || !fs::exists(folder)) {
            generateNested(folder / "nested");
            generateFlat(folder / "flat");
        }
        report("subfolders with subtitles", folder / "nested");
        report("one folder with plain texts", folder / "flat");
    } catch (const std::exception& error) {
        fmt::print(stderr, "survey-benchmark: {}\n", error.what());
        if (temporary) {
            fs::remove_all(folder);
        }
        return 1;
    }
    if (temporary) {
        fs::remove_all(folder);
    }
    return 0;
}
