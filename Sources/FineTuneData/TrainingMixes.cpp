// The training mixes and silence sets: general speech from the resource pack, silent training clips
// (pauses of the client's clips, noise crops, synthetic silence) and the silence test set, with the
// one seeded generator whose draws follow a fixed order so that a rebuild writes identical files.
#include "FineTuneData/ClientDataset.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/DatasetNumbers.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/ResourcePack.hpp"
#include "FineTuneData/SeededRandom.hpp"
#include "FineTuneData/Silence.hpp"
#include "FineTuneData/WavFile.hpp"
#include "Platform/Files.hpp"

#include <algorithm>

namespace fs = std::filesystem;

namespace FineTuneData {
namespace {

// A manifest path below a folder; a leading "/" is read as part of the relative path, so a path
// never leaves the folder by being absolute.
fs::path below(const fs::path& folder, const std::string& relative) {
    // relative_path drops any root name and root directory before the join, so folder "work" with
    // "/clips/a.wav" gives "work/clips/a.wav", the same as "clips/a.wav".
    return folder / fs::path(relative).relative_path();
}

// The samples of the longest pause (the first of equally long ones), or nothing.
std::optional<std::vector<float>> longestPause(const std::vector<float>& samples) {
    // Silence::pauses is called with fixed arguments; each Pause it returns is used as a sample
    // range, copied below from lower up to but not including upper.
    const std::vector<Silence::Pause> pauses = Silence::pauses(samples, 30, 1.2, 0.15);
    if (pauses.empty()) {
        return std::nullopt;
    }
    const Silence::Pause* longest = &pauses.front();
    for (const Silence::Pause& pause : pauses) {
        if (pause.upper - pause.lower > longest->upper - longest->lower) {
            longest = &pause;
        }
    }
    return std::vector<float>(samples.begin() + longest->lower, samples.begin() + longest->upper);
}

// Whether `inner` is `outer` or lies below it, both taken with symbolic links resolved.
bool isAtOrBelow(const fs::path& inner, const fs::path& outer) {
    std::error_code error;
    const fs::path a = fs::weakly_canonical(inner, error);
    const fs::path b = fs::weakly_canonical(outer, error);
    // Paths are compared element by element, not as strings: "/p/work/pack/x" lies below
    // "/p/work/pack", but "/p/work/packs" does not, since "packs" and "pack" are different
    // elements.
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        // A trailing separator leaves an empty last element in outer; reaching it means every
        // named element already matched.
        if (bi->empty() && std::next(bi) == b.end()) {
            return true;  // trailing separator
        }
        if (ai == a.end() || *ai != *bi) {
            return false;
        }
    }
    return true;
}

}  // namespace

// The "pack/" prefix routes the path through the work/pack link that linkPack makes:
// "general/a.wav" becomes "pack/general/a.wav", read relative to the dataset folder.
ClipRecord ClientDataset::packed(const ClipRecord& clip) {
    ClipRecord result = clip;
    result.audioFilepath = "pack/" + clip.audioFilepath;
    return result;
}

void ClientDataset::linkPack(const ResourcePack& pack) const {
    const fs::path link = work / "pack";
    std::error_code error;
    // An absolute, normalised target keeps the link valid whatever the current directory is when
    // it is later followed.
    const fs::path root = fs::absolute(pack.root, error).lexically_normal();
    if (error) {
        throw Platform::FileError("Could not find the resource pack folder " + pack.root.string() + ": " +
                                  error.message());
    }
    // symlink_status looks at the link itself, so an existing link to a pack reports as a symlink,
    // not a directory, and is replaced below; only a real folder at work/pack reaches this check.
    const fs::file_status status = fs::symlink_status(link, error);
    if (fs::is_directory(status) && isAtOrBelow(root, link)) {
        // The pack itself lives here: its clips already resolve, and removing it would destroy it.
        if (isAtOrBelow(link, root)) {
            return;
        }
        throw Platform::FileError("The resource pack " + root.string() + " lies inside " + link.string() +
                                  ", where the dataset links its pack: move the pack to another folder.");
    }
    // remove_all on a symbolic link removes the link, not the folder it points to.
    fs::remove_all(link, error);  // whatever was there: an old link, a file or a folder
    fs::create_directories(work, error);
    if (error) {
        throw Platform::FileError("Could not create the dataset folder " + work.string() + ": " + error.message());
    }
    fs::create_directory_symlink(root, link, error);
    if (error) {
        throw Platform::FileError("Could not link the resource pack at " + link.string() + ": " + error.message());
    }
}

ClipRecord ClientDataset::writeSilent(const std::vector<float>& samples, const std::string& kind,
                                      const std::string& set, std::int64_t index,
                                      const std::optional<std::string>& source) const {
    // Callers pass the count of clips already in the set as index, so file names and ids stay
    // distinct within a set across all kinds.
    const std::string name = kind + "-" + DatasetNumbers::indexText(index);
    ClipRecord record;
    record.id = "silence-" + set + "-" + name;
    record.audioFilepath = "silence/" + set + "/" + name + ".wav";
    AudioClip::write(samples, work / record.audioFilepath);
    // Duration in seconds is samples over audioSampleRate: twice audioSampleRate samples give 2.0.
    record.duration = static_cast<double>(samples.size()) / audioSampleRate;
    record.recording = source;
    record.kind = kind;
    return record;
}

ClientDataset::Mixes ClientDataset::mixes(const std::vector<ClipRecord>& train, const std::vector<ClipRecord>& heldOut,
                                          const ResourcePack& pack, Summary& summary) const {
    // The link must exist before any packed path is handed out, since those paths resolve only
    // through it.
    linkPack(pack);
    // One generator serves the shuffle, then the noise picks, crops and synthetic clips; drawing
    // in another order, or adding a draw, changes every later clip.
    SeededRandom random(options.seed);

    const std::int64_t wanted = DatasetNumbers::truncated(options.mixPerClip * static_cast<double>(train.size()));
    std::vector<ClipRecord> mixList;
    // Mix clips are taken in pack order, with no random draw, until the wanted count is reached.
    for (const ClipRecord& clip : pack.mix) {
        if (static_cast<std::int64_t>(mixList.size()) >= wanted) {
            break;
        }
        mixList.push_back(packed(clip));
    }
    if (static_cast<std::int64_t>(mixList.size()) < wanted) {
        summary.notes.push_back("The pack has " + std::to_string(pack.mix.size()) +
                                " general clips, fewer than the mix asks for.");
    }

    const double speechClips = static_cast<double>(mixList.size() + train.size());
    // Silence becomes silenceShare of the final training list: silent / (speech + silent) = share
    // gives share × speech / (1 − share), so share 0.1 with 90 speech clips asks for 10, which is
    // 10 of 100. The share must stay below 1.
    const std::int64_t quota = DatasetNumbers::rounded(options.silenceShare * speechClips / (1 - options.silenceShare));
    std::vector<ClipRecord> order = train;
    // A shuffled copy picks the pause sources at random while the returned training list keeps the
    // original order.
    random.shuffle(order);

    std::vector<ClipRecord> silent;
    const auto silentCount = [&] { return static_cast<std::int64_t>(silent.size()); };
    for (const ClipRecord& clip : order) {
        // Pauses fill at most half the quota, with integer halving: a quota of 7 allows 3. Clips
        // without a pause add nothing, so the loop below fills whatever remains.
        if (silentCount() >= quota / 2) {
            break;
        }
        if (auto pause = longestPause(loadAudio(below(work, clip.audioFilepath)))) {
            silent.push_back(writeSilent(*pause, "pause", "train", silentCount(), clip.id));
        }
    }

    std::vector<std::vector<float>> noises;
    noises.reserve(pack.noise.size());
    // Noise clips are read once, straight from the pack folder rather than through the link.
    for (const ClipRecord& clip : pack.noise) {
        noises.push_back(loadAudio(below(pack.root, clip.audioFilepath)));
    }
    while (silentCount() < quota) {
        const std::int64_t index = silentCount();
        // Every tenth slot (index 9, 19, 29, …) is synthetic, and every slot is when the pack has
        // no noise. The index counts the pauses too: after 4 pauses, the sixth clip filled here is
        // the first synthetic one.
        if (index % 10 != 9 && !noises.empty()) {
            const std::uint64_t k = random.next(static_cast<std::uint64_t>(noises.size()));
            silent.push_back(writeSilent(Silence::noiseCrop(noises[k], random), "noise", "train", index, std::nullopt));
        } else {
            silent.push_back(writeSilent(Silence::synthetic(random), "synthetic", "train", index, std::nullopt));
        }
    }

    std::vector<ClipRecord> test;
    // Pack silence test clips come first; held-out pauses are numbered after them, so with 5 pack
    // clips the first test pause gets index 5.
    for (const ClipRecord& clip : pack.silenceTest) {
        test.push_back(packed(clip));
    }
    for (const ClipRecord& clip : heldOut) {
        if (auto pause = longestPause(loadAudio(below(work, clip.audioFilepath)))) {
            test.push_back(writeSilent(*pause, "pause", "test", static_cast<std::int64_t>(test.size()), clip.id));
        }
    }

    summary.trainClips = static_cast<std::int64_t>(train.size());
    summary.trainHours = hours(train);
    summary.heldOutClips = static_cast<std::int64_t>(heldOut.size());
    summary.heldOutHours = hours(heldOut);
    summary.mixClips = static_cast<std::int64_t>(mixList.size());
    // The silent count covers pauses, noise crops and synthetic clips together.
    summary.silentTrainClips = silentCount();
    summary.silenceTestClips = static_cast<std::int64_t>(test.size());

    Mixes result;
    result.train = train;
    result.train.insert(result.train.end(), mixList.begin(), mixList.end());
    result.train.insert(result.train.end(), silent.begin(), silent.end());
    result.silenceTest = std::move(test);
    return result;
}

}  // namespace FineTuneData
