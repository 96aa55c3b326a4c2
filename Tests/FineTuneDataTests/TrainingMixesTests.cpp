/*
 * Tests how ClientDataset::mixes builds training mixes: it keeps the client's training clips
 * first, then adds general-speech clips from a resource pack, then adds silent clips that are cut
 * from pauses, taken from noise or made up. It also builds a silence test set and links the pack
 * into the dataset's work folder. The helpers write sine tones as WAVE files and write the pack's
 * manifests, so each test works on real files in a temporary folder. Further tests check that a
 * missing noise file throws, that two builds write identical files, and what linkPack replaces or
 * refuses.
 */
#include "AudioTestFixtures.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/ResourcePack.hpp"
#include "FineTuneData/WavFile.hpp"
#include "Platform/Files.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace FineTuneData;
namespace fs = std::filesystem;
using AudioTestFixtures::TemporaryFolder;

namespace {

// A sine of amplitude 0.3 that advances 0.2 radians per sample; the sample count is seconds ×
// audioSampleRate, truncated.
std::vector<float> tone(double seconds) {
    std::vector<float> samples(static_cast<std::size_t>(seconds * audioSampleRate));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 0.3f * std::sin(static_cast<float>(i) * 0.2f);
    }
    return samples;
}

// Speech-like tone, a silent stretch, tone again: one pause of `gap` seconds inside.
std::vector<float> toneWithPause(double gap) {
    std::vector<float> samples = tone(1);
    // resize fills the new samples with 0.0f, so a gap of 2 gives 1 + 2 + 1 = 4 s in all.
    samples.resize(samples.size() + static_cast<std::size_t>(gap * audioSampleRate), 0.0f);
    const std::vector<float> tail = tone(1);
    samples.insert(samples.end(), tail.begin(), tail.end());
    return samples;
}

// Sets only the id, path, text and duration. Pack records for mix and silence-test entries point
// to files that are never written, while noise records get real files.
ClipRecord record(const std::string& id, const std::string& path, double duration = 1) {
    ClipRecord clip;
    clip.id = id;
    clip.audioFilepath = path;
    clip.text = "слово";
    clip.duration = duration;
    return clip;
}

// Client clips written below the work folder; every clip whose index is in `withPause` has a pause.
std::vector<ClipRecord> clientClips(const fs::path& work, const std::string& set, int count,
                                    const std::set<int>& withPause) {
    std::vector<ClipRecord> clips;
    for (int i = 0; i < count; ++i) {
        const std::string name = "clips/" + set + "/" + std::to_string(i) + ".wav";
        // Clips with a pause last 4 s and the others last 0.6 s.
        const std::vector<float> samples = withPause.contains(i) ? toneWithPause(2) : tone(0.6);
        AudioClip::write(samples, work / name);
        // The duration is taken from the number of samples written, so it matches what decoding
        // the file returns.
        clips.push_back(record(set + "-" + std::to_string(i), name, static_cast<double>(samples.size()) / audioSampleRate));
    }
    return clips;
}

// Writes the four manifests a pack holds. Only the noise files exist on disk, with noise i lasting
// 4 + i seconds, and the guard manifest is empty.
fs::path makePack(const fs::path& root, int mixClips, int noiseFiles, int silenceTestClips) {
    std::vector<ClipRecord> mix;
    for (int i = 0; i < mixClips; ++i) {
        mix.push_back(record("mix-" + std::to_string(i), "mix/" + std::to_string(i) + ".wav"));
    }
    std::vector<ClipRecord> noise;
    for (int i = 0; i < noiseFiles; ++i) {
        std::vector<float> samples = tone(4 + i);
        AudioClip::write(samples, root / ("noise/" + std::to_string(i) + ".wav"));
        noise.push_back(record("noise-" + std::to_string(i), "noise/" + std::to_string(i) + ".wav"));
    }
    std::vector<ClipRecord> silenceTest;
    for (int i = 0; i < silenceTestClips; ++i) {
        silenceTest.push_back(record("quiet-" + std::to_string(i), "silence/" + std::to_string(i) + ".wav"));
    }
    Manifest::write(mix, root / "mix.jsonl");
    Manifest::write(noise, root / "noise.jsonl");
    Manifest::write({}, root / "guard.jsonl");
    Manifest::write(silenceTest, root / "silence-test.jsonl");
    return root;
}

std::vector<std::string> kindsOf(const std::vector<ClipRecord>& clips) {
    std::vector<std::string> kinds;
    for (const ClipRecord& clip : clips) {
        // Clips without a kind, whether client or general, show as an empty string.
        kinds.push_back(clip.kind.value_or(""));
    }
    return kinds;
}

}  // namespace

TEST(TrainingMixes, QuotasOfGeneralSpeechAndSilence) {
    TemporaryFolder folder;
    const ResourcePack pack(makePack(folder / "pack-root", 25, 2, 0));
    ClientDataset dataset{folder / "data", ClientDataset::Options()};
    // The silent quota s solves s / (120 + s) = 0.1, which is where share × 120 / (1 − share)
    // comes from: 12 / 0.9 = 13.3, rounded to 13.
    dataset.options.silenceShare = 0.1;
    // Clips 3, 50 and 97 hold a 2 s pause, the only source of pause-kind silence here.
    const auto train = clientClips(dataset.work, "train", 100, {3, 50, 97});
    ClientDataset::Summary summary;
    // A note that is already present must survive; mixes adds none in this case.
    summary.notes.push_back("earlier");
    const auto mixes = dataset.mixes(train, {}, pack, summary);

    // 0.2 × 100 general clips, then round(0.1 × 120 / 0.9) = 13 silent clips.
    ASSERT_EQ(mixes.train.size(), 100u + 20u + 13u);
    // The client's clips come first, unchanged and in order.
    EXPECT_TRUE(std::equal(train.begin(), train.end(), mixes.train.begin()));
    for (int i = 0; i < 20; ++i) {
        // General clips are taken from the start of the pack's mix list, with their paths prefixed
        // by the pack link's name.
        EXPECT_EQ(mixes.train[100 + i].audioFilepath, "pack/mix/" + std::to_string(i) + ".wav");
        EXPECT_EQ(mixes.train[100 + i].id, pack.mix[i].id);
    }
    const std::vector<ClipRecord> silent(mixes.train.begin() + 120, mixes.train.end());
    // Three pause clips, one per paused client clip, then noise with one synthetic clip in tenth
    // place.
    const std::vector<std::string> expectedKinds = {"pause", "pause", "pause", "noise", "noise", "noise", "noise",
                                                    "noise", "noise", "synthetic", "noise", "noise", "noise"};
    EXPECT_EQ(kindsOf(silent), expectedKinds);
    for (std::size_t i = 0; i < silent.size(); ++i) {
        // Numbers are padded to five digits: 3 becomes 00003 and 12 becomes 00012.
        const std::string number = (i < 10 ? "0000" : "000") + std::to_string(i);
        EXPECT_EQ(silent[i].id, "silence-train-" + silent[i].kind.value() + "-" + number);
        EXPECT_EQ(silent[i].audioFilepath, "silence/train/" + silent[i].kind.value() + "-" + number + ".wav");
        EXPECT_TRUE(silent[i].text.empty());
        EXPECT_FALSE(silent[i].maskEdges.has_value());
        const auto samples = loadAudio(dataset.work / silent[i].audioFilepath);
        // The recorded duration matches the decoded length of the written file.
        EXPECT_DOUBLE_EQ(silent[i].duration, static_cast<double>(samples.size()) / audioSampleRate);
    }
    for (int i = 0; i < 3; ++i) {
        // A 2 s pause trimmed by 0.15 s at both ends, cut from one of the clips that have one.
        EXPECT_EQ(silent[i].duration, 1.7);
        EXPECT_TRUE(silent[i].recording == "train-3" || silent[i].recording == "train-50" ||
                    silent[i].recording == "train-97");
    }
    // Noise clips carry no recording.
    EXPECT_FALSE(silent[3].recording.has_value());
    EXPECT_EQ(summary.trainClips, 100);
    EXPECT_EQ(summary.mixClips, 20);
    EXPECT_EQ(summary.silentTrainClips, 13);
    EXPECT_EQ(summary.notes, std::vector<std::string>{"earlier"});
    EXPECT_TRUE(fs::is_symlink(dataset.work / "pack"));
    EXPECT_EQ(fs::read_symlink(dataset.work / "pack"), fs::absolute(pack.root));
}

// A pack of 5 general clips, no noise and 40 silence-test clips; held-out clips 1 and 2 hold
// pauses.
TEST(TrainingMixes, SmallPacksAndTheSilenceTest) {
    TemporaryFolder folder;
    const ResourcePack pack(makePack(folder / "pack-root", 5, 0, 40));
    ClientDataset dataset{folder / "data", ClientDataset::Options()};
    dataset.options.silenceShare = 0.2;
    const auto train = clientClips(dataset.work, "train", 10, {});
    const auto heldOut = clientClips(dataset.work, "held-out", 4, {1, 2});
    ClientDataset::Summary summary;
    const auto mixes = dataset.mixes(train, heldOut, pack, summary);

    // 2 general clips asked for, both given; quota round(0.2 × 12 / 0.8) = 3; no noise: all synthetic.
    EXPECT_EQ(summary.mixClips, 2);
    EXPECT_EQ(kindsOf(std::vector<ClipRecord>(mixes.train.begin() + 12, mixes.train.end())),
              (std::vector<std::string>{"synthetic", "synthetic", "synthetic"}));
    // The 40 pack clips plus one pause from each of held-out clips 1 and 2.
    ASSERT_EQ(mixes.silenceTest.size(), 42u);
    // The pack's silence clips keep their paths under the link and come before the pauses cut from
    // held-out clips.
    EXPECT_EQ(mixes.silenceTest[0].audioFilepath, "pack/silence/0.wav");
    EXPECT_EQ(mixes.silenceTest[40].id, "silence-test-pause-00040");
    EXPECT_EQ(mixes.silenceTest[40].audioFilepath, "silence/test/pause-00040.wav");
    EXPECT_EQ(mixes.silenceTest[40].recording, "held-out-1");
    EXPECT_EQ(mixes.silenceTest[41].recording, "held-out-2");
    EXPECT_TRUE(fs::is_regular_file(dataset.work / "silence/test/pause-00041.wav"));
    EXPECT_EQ(summary.silenceTestClips, 42);
    EXPECT_EQ(summary.heldOutClips, 4);
    EXPECT_DOUBLE_EQ(summary.heldOutHours, hours(heldOut));

    // With 2 general clips per training clip, 10 clips ask for 20; the pack has only 5, so all 5
    // are given and a note says so.
    dataset.options.mixPerClip = 2;
    ClientDataset::Summary more;
    dataset.mixes(train, {}, pack, more);
    EXPECT_EQ(more.mixClips, 5);
    EXPECT_EQ(more.notes, std::vector<std::string>{"The pack has 5 general clips, fewer than the mix asks for."});
}

// Only noise is listed, and its file is removed. mixes still decodes the noise and throws
// AudioError, and trainClips stays 0, so the summary is not filled before the failure.
TEST(TrainingMixes, NoiseIsDecodedEvenWithoutSilentClips) {
    TemporaryFolder folder;
    const fs::path root = makePack(folder / "pack-root", 0, 1, 0);
    fs::remove(root / "noise/0.wav");
    const ResourcePack pack(root);
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    EXPECT_THROW(dataset.mixes(clientClips(dataset.work, "train", 2, {}), {}, pack, summary), AudioError);
    EXPECT_EQ(summary.trainClips, 0);
}

// Two datasets in different folders, built from the same pack and options, must give equal records
// and byte-identical generated audio, so whatever picks the silent clips gives the same result on
// every run.
TEST(TrainingMixes, TwoBuildsWriteIdenticalFiles) {
    TemporaryFolder folder;
    const ResourcePack pack(makePack(folder / "pack-root", 3, 2, 1));
    std::vector<ClientDataset::Mixes> results;
    for (const char* name : {"one", "two"}) {
        ClientDataset dataset{folder / name, ClientDataset::Options()};
        dataset.options.silenceShare = 0.5;
        const auto train = clientClips(dataset.work, "train", 12, {2, 7});
        ClientDataset::Summary summary;
        results.push_back(dataset.mixes(train, clientClips(dataset.work, "held-out", 3, {0}), pack, summary));
    }
    ASSERT_EQ(results[0].train, results[1].train);
    ASSERT_EQ(results[0].silenceTest, results[1].silenceTest);
    for (const ClipRecord& clip : results[0].train) {
        // Only clips with a kind are audio written by mixes; general clips point into the pack.
        if (clip.kind) {
            EXPECT_EQ(Platform::Files::read(folder / "one" / clip.audioFilepath),
                      Platform::Files::read(folder / "two" / clip.audioFilepath))
                << clip.audioFilepath;
        }
    }
}

TEST(TrainingMixes, LinkPackReplacesWhatIsThereButNeverThePack) {
    TemporaryFolder folder;
    const ResourcePack pack(makePack(folder / "pack-root", 1, 0, 0));
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    const fs::path link = dataset.work / "pack";

    dataset.linkPack(pack);  // creates the work folder
    dataset.linkPack(pack);  // replaces its own link
    EXPECT_EQ(fs::read_symlink(link), pack.root);

    fs::remove(link);
    // A real folder at the link's place is replaced by the link.
    fs::create_directories(link / "old");
    dataset.linkPack(pack);
    EXPECT_TRUE(fs::is_symlink(link));

    fs::remove(link);
    // So is a regular file.
    AudioTestFixtures::writeBytes(link, "file");
    dataset.linkPack(pack);
    EXPECT_TRUE(fs::is_symlink(link));

    // A relative pack root is linked as an absolute path.
    ResourcePack relative = pack;
    // fs::relative is taken against the current working directory.
    relative.root = fs::relative(pack.root);
    dataset.linkPack(relative);
    EXPECT_EQ(fs::read_symlink(link), fs::absolute(pack.root));
    // The link leads into the pack itself.
    EXPECT_TRUE(fs::is_regular_file(link / "mix.jsonl"));

    // The pack itself at the link's place stays; a pack inside a folder there is never removed.
    const ClientDataset packHere{folder / "holder", ClientDataset::Options()};
    fs::create_directories(packHere.work);
    fs::rename(pack.root, packHere.work / "pack");
    ResourcePack moved = pack;
    moved.root = packHere.work / "pack";
    // The pack already sits where the link would go, so it is left in place and no link is made.
    packHere.linkPack(moved);
    EXPECT_TRUE(fs::is_regular_file(packHere.work / "pack/mix.jsonl"));
    EXPECT_FALSE(fs::is_symlink(packHere.work / "pack"));

    const ClientDataset above{folder.path(), ClientDataset::Options()};
    fs::create_directories(folder / "pack");
    fs::rename(packHere.work / "pack", folder / "pack/inner");
    moved.root = folder / "pack/inner";
    // Here the link's place is a folder that holds the pack, so linkPack throws FileError instead
    // of removing it, and the pack survives.
    EXPECT_THROW(above.linkPack(moved), Platform::FileError);
    EXPECT_TRUE(fs::is_regular_file(folder / "pack/inner/mix.jsonl"));

    // The work folder's path runs through a regular file, so the folder cannot be created and
    // linkPack throws.
    const ClientDataset blocked{folder / "pack/inner/mix.jsonl/data", ClientDataset::Options()};
    EXPECT_THROW(blocked.linkPack(moved), Platform::FileError);
}
