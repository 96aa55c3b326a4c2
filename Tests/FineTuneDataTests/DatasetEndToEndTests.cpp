// The data stage end to end on generated input: client clips, copies and split, mixes, the
// manifests and summary.json, built twice to show that the files repeat byte for byte.
#include "AudioTestFixtures.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/ResourcePack.hpp"
#include "FineTuneData/WordTimestamper.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "SyntheticData/ClientInputGenerator.hpp"
#include "SyntheticData/ResourcePackGenerator.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

using namespace FineTuneData;
namespace fs = std::filesystem;

namespace {

// Stands in for the speech recogniser: the generator's word times of the long recording.
class KnownWords : public WordTimestamper {
public:
    // Stands in for the recogniser by returning the fixed word list whatever audio it is given,
    // and counts calls so tests can see how often alignment ran.
    explicit KnownWords(std::vector<TimedWord> words) : words_(std::move(words)) {}
    std::vector<TimedWord> words(std::span<const float>, std::stop_token) override {
        ++calls;
        return words_;
    }
    int calls = 0;

private:
    std::vector<TimedWord> words_;
};

struct Built {
    std::vector<ClipRecord> clips;
    ClientDataset::Split split;
    ClientDataset::Mixes mixes;
    ClientDataset::Summary summary;
    std::vector<std::string> log;
};

// The data stage's calls in the pipeline's order, without a separate check folder.
Built build(const fs::path& input, const fs::path& packRoot, const fs::path& work, WordTimestamper& timestamper) {
    // Runs clips, split, mixes, manifests, summary and pack linking in that order; each later step
    // consumes what the earlier one returned.
    Built built;
    const ResourcePack pack(packRoot);
    ClientDataset dataset{work, ClientDataset::Options()};
    // Small shares so that the short generated input still yields both mix and silence clips.
    dataset.options.maskEdgesOfGivenClips = false;
    dataset.options.silenceShare = 0.1;
    dataset.options.mixPerClip = 0.5;
    built.clips = dataset.clips(input, "train", &timestamper, built.summary,
                                [&](const std::string& line) { built.log.push_back(line); });
    built.split = dataset.split(built.clips, built.summary);
    built.mixes = dataset.mixes(built.split.train, built.split.heldOut, pack, built.summary);
    std::set<std::string> names;
    for (const ClipRecord& clip : built.split.train) {
        // The count of distinct recordings is taken from the training side only; a clip without a
        // recording name counts under the empty name.
        names.insert(clip.recording.value_or(""));
    }
    built.summary.recordings = static_cast<std::int64_t>(names.size());
    Manifest::write(built.mixes.train, work / "train.jsonl");
    Manifest::write(built.split.heldOut, work / "held-out.jsonl");
    Manifest::write(built.mixes.silenceTest, work / "silence-test.jsonl");
    Platform::Files::writeAtomically(work / "summary.json", Platform::Json::pretty(nlohmann::json(built.summary)));
    dataset.linkPack(pack);
    return built;
}

// Every entry below the folder (links as links) → its bytes, or its target for a link.
std::map<std::string, std::string> contents(const fs::path& folder) {
    std::map<std::string, std::string> result;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        if (it->is_symlink()) {
            result[name] = "link to " + fs::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            result[name] = Platform::Files::read(it->path());
        } else {
            result[name] = "folder";
        }
    }
    return result;
}

std::size_t filesIn(const fs::path& folder) {
    // Counts regular files directly in the folder; subfolders and their contents do not count.
    std::size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        count += entry.is_regular_file() ? 1 : 0;
    }
    return count;
}

}  // namespace

TEST(DatasetEndToEnd, BuildsTheSetsFromGeneratedInput) {
    AudioTestFixtures::TemporaryFolder folder;
    const fs::path input = folder / "input";
    const SyntheticData::GeneratedInput generated = SyntheticData::makeClientInput(input, {});
    // A damaged recording with a valid subtitle file must be skipped and counted, not abort the
    // build.
    AudioTestFixtures::writeBytes(input / "0 Испорченная запись.wav", "RIFF....WAVEfmt damaged");
    AudioTestFixtures::writeBytes(input / "0 Испорченная запись.srt", "1\n00:00:00,000 --> 00:00:02,000\nтекст\n");
    SyntheticData::ResourcePackOptions packOptions;
    packOptions.mixClips = 12;
    packOptions.guardClips = 2;
    packOptions.noiseRecordings = 2;
    packOptions.silenceTestClips = 4;
    SyntheticData::makeResourcePack(folder / "pack-root", packOptions);
    ASSERT_TRUE(generated.longRecording.has_value());

    // Without a timestamper the long plain text stops the build.
    {
        ClientDataset dataset{folder / "no-timestamper", ClientDataset::Options()};
        ClientDataset::Summary summary;
        try {
            // A null timestamper means the long recording with plain text cannot be aligned, and
            // the build stops with a DatasetError.
            dataset.clips(input, "train", nullptr, summary, [](const std::string&) {});
            FAIL() << "no error";
        } catch (const DatasetError& error) {
            EXPECT_EQ(std::string(error.what()), "Длинная запись.wav is longer than 30 s with a plain transcript: it "
                                                 "needs alignment with the base model.");
        }
    }
    // A stop requested while the first recording is handled ends the build before the second.
    {
        ClientDataset dataset{folder / "stopped", ClientDataset::Options()};
        ClientDataset::Summary summary;
        std::stop_source stop;
        KnownWords timestamper(generated.longWords);
        // The first log line, the skip of the damaged recording, requests the stop, so the build
        // ends before any later recording; the summary shows one skip and no clips folder.
        EXPECT_THROW(dataset.clips(input, "train", &timestamper, summary,
                                   [&](const std::string&) { stop.request_stop(); }, stop.get_token()),
                     Platform::CancellationError);
        EXPECT_EQ(summary.skippedRecordings, 1);
        EXPECT_EQ(summary.recordings, 0);
        EXPECT_FALSE(fs::exists(dataset.work / "clips"));
    }

    KnownWords timestamper(generated.longWords);
    const Built built = build(input, folder / "pack-root", folder / "data", timestamper);
    const fs::path work = folder / "data";
    // Only the long plain-text recording needs alignment, so the timestamper runs once.
    EXPECT_EQ(timestamper.calls, 1);

    // Skip line, alignment lines.
    ASSERT_GE(built.log.size(), 3u);
    try {
        loadAudio(input / "0 Испорченная запись.wav");
        FAIL() << "decoded";
    } catch (const AudioError& error) {
        // The skip line repeats the decoder's own error text for the damaged file.
        EXPECT_EQ(built.log[0], std::string("skipping 0 Испорченная запись.wav: ") + error.what());
    }
    EXPECT_TRUE(built.log[1].starts_with("aligning Длинная запись.wav (")) << built.log[1];
    EXPECT_TRUE(built.log[2].starts_with("  ") && built.log[2].ends_with("% of the transcript's words")) << built.log[2];

    // Clips numbered without gaps, one file each, flags by where their text came from.
    const auto& clips = built.clips;
    ASSERT_GE(clips.size(), 15u);
    EXPECT_EQ(filesIn(work / "clips/train"), clips.size());
    std::set<std::string> recordings;
    for (std::size_t i = 0; i < clips.size(); ++i) {
        SCOPED_TRACE(clips[i].recording.value_or(""));
        char number[24];
        // "%05zu" pads the index to five digits: clip 7 gets id "train-00007" and file
        // "clips/train/00007.wav".
        std::snprintf(number, sizeof number, "%05zu", i);
        EXPECT_EQ(clips[i].id, std::string("train-") + number);
        EXPECT_EQ(clips[i].audioFilepath, std::string("clips/train/") + number + ".wav");
        EXPECT_TRUE(fs::is_regular_file(work / clips[i].audioFilepath));
        EXPECT_GT(clips[i].duration, 0.5);
        EXPECT_LE(clips[i].duration, 30);
        const std::string& name = clips[i].recording.value();
        recordings.insert(name);
        // Clips are expected to be marked checked exactly when their recording's name has that
        // prefix.
        EXPECT_EQ(clips[i].checked, name.starts_with("Orvelin для дообучения"));
        const bool plainText = name == "Короткая заметка" || name == "Длинная запись";
        // Edge masking is expected to be off only for the two recordings whose text is plain
        // rather than timed.
        EXPECT_EQ(clips[i].maskEdges, !plainText);
        EXPECT_TRUE(clips[i].source.has_value());
    }
    EXPECT_EQ(recordings.size(), generated.recordings.size());
    const auto longClips = std::count_if(clips.begin(), clips.end(),
                                         [](const ClipRecord& c) { return c.recording == "Длинная запись"; });
    EXPECT_GE(longClips, 2);

    // Summary counts agree with the files written.
    const ClientDataset::Summary& summary = built.summary;
    const auto stored = Platform::Json::parse(Platform::Files::read(work / "summary.json")).get<ClientDataset::Summary>();
    EXPECT_EQ(stored, summary);
    EXPECT_EQ(summary.skippedRecordings, 1);
    EXPECT_EQ(summary.clientClips, static_cast<std::int64_t>(clips.size()));
    EXPECT_DOUBLE_EQ(summary.clientHours, hours(clips));
    EXPECT_GT(summary.transcriptWords, 0);
    EXPECT_LE(summary.alignedWords, summary.transcriptWords);
    EXPECT_EQ(summary.trainClips + summary.heldOutClips, static_cast<std::int64_t>(clips.size()));
    EXPECT_GT(summary.heldOutClips, 0);
    // The mix count is the pack's 12 mix clips capped at half the training clips; for example, 20
    // training clips give 10.
    EXPECT_EQ(summary.mixClips, std::min<std::int64_t>(12, summary.trainClips / 2));
    EXPECT_GT(summary.silentTrainClips, 0);
    EXPECT_EQ(static_cast<std::int64_t>(filesIn(work / "silence/train")), summary.silentTrainClips);
    const auto train = Manifest::read(work / "train.jsonl");
    // The training manifest holds the training clips plus their mixes and the silent clips.
    EXPECT_EQ(static_cast<std::int64_t>(train.size()), summary.trainClips + summary.mixClips + summary.silentTrainClips);
    const auto silenceTest = Manifest::read(work / "silence-test.jsonl");
    EXPECT_EQ(static_cast<std::int64_t>(silenceTest.size()), summary.silenceTestClips);
    EXPECT_EQ(Manifest::read(work / "held-out.jsonl").size(), static_cast<std::size_t>(summary.heldOutClips));
    for (const ClipRecord& clip : train) {
        EXPECT_TRUE(fs::is_regular_file(work / clip.audioFilepath)) << clip.audioFilepath;
    }
    for (const ClipRecord& clip : silenceTest) {
        EXPECT_TRUE(fs::is_regular_file(work / clip.audioFilepath)) << clip.audioFilepath;
    }
    std::map<std::string, std::set<bool>> sides;
    for (const ClipRecord& clip : built.split.train) {
        sides[ClientDataset::session(*clip.recording)].insert(false);
    }
    for (const ClipRecord& clip : built.split.heldOut) {
        sides[ClientDataset::session(*clip.recording)].insert(true);
    }
    // Each session's clips are expected on one side of the split only, never in both training and
    // held-out.
    for (const auto& [session, side] : sides) {
        EXPECT_EQ(side.size(), 1u) << session;
    }

    // A second build of the same input writes the same files.
    KnownWords again(generated.longWords);
    build(input, folder / "pack-root", folder / "data-again", again);
    // Comparing whole trees, including link targets, shows that a second build writes identical
    // bytes.
    EXPECT_TRUE(contents(work) == contents(folder / "data-again"));
}
