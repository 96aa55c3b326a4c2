// Times the dataset build on generated input: client clips, copies and split, mixes. Generates
// about `minutes` of client recordings (default 60) and a resource pack in a scratch folder, then
// prints the build's clips per second. Usage: dataset-bench [minutes] [scratch-folder]
#include "SyntheticData/ClientInputGenerator.hpp"
#include "SyntheticData/ResourcePackGenerator.hpp"
#include "ToolArguments/ToolArguments.hpp"

#include <FineTuneData/ClientDataset.hpp>
#include <FineTuneData/ClientDatasetSummary.hpp>
#include <FineTuneData/Manifest.hpp>
#include <FineTuneData/ResourcePack.hpp>
#include <Platform/Numbers.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <exception>
#include <string>

using namespace FineTuneData;
namespace fs = std::filesystem;

namespace {

// Uses the steady clock, so a change to the wall clock during a run cannot skew the timings.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage = "usage: dataset-bench [MINUTES [SCRATCH_FOLDER]]   (default 60 minutes in the temporary folder)\n",
         .mostPositionals = 2});
    // Without an argument, "60" is parsed. The test !(x > 0) refuses NaN as well as zero and
    // negative numbers.
    const auto minutes = Platform::Numbers::parseDouble(arguments.positional(0).value_or("60"));
    if (!minutes || !(*minutes > 0)) {
        arguments.refuse("MINUTES must be a number above 0, such as 30.");
    }
    try {
        const fs::path scratch =
            fs::path(arguments.positional(1).value_or(fs::temp_directory_path() / "orvelin-dataset-bench"));
        // Clears whatever the folder holds, including a folder given on the command line, so
        // generation starts from an empty folder.
        fs::remove_all(scratch);

        SyntheticData::ClientInputOptions options;
        options.sentencesPerRecording = 10;
        // Worked example: 60 minutes gives 3600 / 2 / 40 = 45 sessions. Half a minute gives
        // lround(0.375) = 0, which max raises to 1.
        options.sessions = std::max(1, static_cast<int>(std::lround(*minutes * 60 / 2 / 40)));  // ~40 s per recording
        options.checkedRecordings = 0;
        options.longSentences = 0;
        // Generation gets its own timer, so its time stays out of the build's rates below.
        auto start = std::chrono::steady_clock::now();
        const auto input = SyntheticData::makeClientInput(scratch / "input", options);
        SyntheticData::makeResourcePack(scratch / "pack", SyntheticData::ResourcePackOptions{});
        fmt::print("generated {} recordings, {:.1f} minutes, in {:.1f} s\n", input.recordings.size(), input.seconds / 60,
                   secondsSince(start));

        ClientDataset dataset{scratch / "data", ClientDataset::Options()};
        dataset.options.silenceShare = 0.1;
        ClientDataset::Summary summary;
        // The timer restarts here, so clipSeconds covers only the clip step, and total covers
        // clips, split and mixes together.
        start = std::chrono::steady_clock::now();
        // The lambda discards every line the build reports, so printing stays out of the timing.
        const auto clips = dataset.clips(scratch / "input", "train", nullptr, summary, [](const std::string&) {});
        const double clipSeconds = secondsSince(start);
        const auto split = dataset.split(clips, summary);
        const auto mixes = dataset.mixes(split.train, split.heldOut, ResourcePack(scratch / "pack"), summary);
        const double total = secondsSince(start);
        // The real-time factor is seconds of input per second of clip building. For example, 3600
        // s of recordings in 36 s prints 100x.
        fmt::print("{} client clips in {:.2f} s: {:.1f} clips per second ({:.0f}x real time)\n", clips.size(),
                   clipSeconds, static_cast<double>(clips.size()) / clipSeconds, input.seconds / clipSeconds);
        fmt::print("whole build (clips, split, mixes: {} training, {} silence test) in {:.2f} s: {:.1f} clips per "
                   "second\n",
                   mixes.train.size(), mixes.silenceTest.size(), total, static_cast<double>(clips.size()) / total);
        // The folder is removed only on success; an exception leaves it behind for inspection.
        fs::remove_all(scratch);
        return 0;
    } catch (const std::exception& error) {
        // Generation and build failures exit with 1, which keeps them apart from argument
        // mistakes, which exit with 2.
        fmt::print(stderr, "dataset-bench: {}\n", error.what());
        return 1;
    }
}
