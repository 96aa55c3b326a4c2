// The data stage: which input becomes which clip set, the minimum sizes, the four manifests and
// the summary that marks the stage done.
#include <fmt/format.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/InputArchive.hpp>
#include <ClientFineTune/LazyTimestamper.hpp>
#include <ClientFineTune/RecordFile.hpp>
#include <FineTuneData/DatasetError.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <Platform/Json.hpp>
#include <set>

namespace ClientFineTune {
namespace {

namespace fs = std::filesystem;
using FineTuneData::ClientDataset;
using FineTuneData::ClipRecord;
using FineTuneData::DatasetError;

// A constant seed, so every run of the stage hands the dataset builder the same options.
constexpr std::uint64_t datasetSeed = 20261109;
// The two minimums are checked after copies are dropped; the messages thrown below spell out 50
// and 10 as literals, so a changed minimum needs its message changed too.
constexpr std::size_t minimumTrainClips = 50;
constexpr std::size_t minimumHeldOutClips = 10;

// The stored summary when the file exists and decodes; anything else means the stage runs.
std::optional<ClientDataset::Summary> storedSummary(const fs::path& file) {
    // Any exception, whether a missing file, malformed JSON or a summary that no longer decodes,
    // becomes no value, so the caller rebuilds the stage instead of failing.
    try {
        return Platform::Json::parse(Platform::Files::read(file)).get<ClientDataset::Summary>();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Clips without a recording name are not counted, and a repeated name counts once: clips from "a",
// "a", "b" and one without a name give 2.
std::int64_t distinctRecordings(const std::vector<ClipRecord>& clips) {
    std::set<std::string> names;
    for (const ClipRecord& clip : clips) {
        if (clip.recording) {
            names.insert(*clip.recording);
        }
    }
    return static_cast<std::int64_t>(names.size());
}

}  // namespace

// The two inputs unpack into different folders under `work` ("input" and "held-out-input"), so one
// never overwrites the other.
fs::path FineTunePipeline::recordings(const std::string& input, const std::string& name) const {
    const fs::path path = input;
    if (!InputArchive::isArchive(path)) {
        return path;
    }
    return InputArchive::unpack(path, work / name);
}

ClientDataset::Summary FineTunePipeline::prepareData(std::stop_token stop) {
    const fs::path data = work / "data";
    // "summary.json" is written last, after all four manifests, so when it decodes the stage
    // returns at once, without sending its stage event.
    if (auto summary = storedSummary(data / "summary.json")) {
        return *summary;
    }
    stage(PipelineStage::data);

    const ClientDataset dataset{data,
                                {.heldOutShare = configuration.heldOutShare,
                                 .mixPerClip = configuration.mixPerClip,
                                 .silenceShare = configuration.silenceShare,
                                 .maskDigits = configuration.maskDigits,
                                 .maskEdgesOfGivenClips = configuration.maskEdgesOfGivenClips,
                                 .seed = datasetSeed}};
    const FineTuneData::ResourcePack pack(configuration.pack);
    // One timestamper serves both inputs and is unloaded once all cutting is done, before mixing
    // starts.
    LazyTimestamper timestamper(configuration.baseRuntime, services_.open);
    ClientDataset::Summary summary;
    const auto logLine = [this](const std::string& line) { log(line); };
    // Every cut shares the same timestamper and summary, so notes and counts from both inputs
    // collect in one summary.
    const auto cut = [&](const std::string& input, const std::string& folder, const std::string& set) {
        return services_.clips(dataset, recordings(input, folder), set, &timestamper, summary, logLine, stop);
    };
    // Logs the notes from index `from` on; callers pass the count already logged so that no note
    // is logged twice.
    const auto logNotes = [this, &summary](std::size_t from) {
        for (std::size_t i = from; i < summary.notes.size(); ++i) {
            log(summary.notes[i]);
        }
    };

    progress(PipelineStage::data, 0, "cutting the recordings into clips");
    std::vector<ClipRecord> train;
    std::vector<ClipRecord> heldOut;
    std::size_t countBefore = 0;
    // With a separate held-out input, the held-out clips come from it and the main input is all
    // training; otherwise the main input's clips are split in two.
    if (configuration.heldOutInput) {
        std::vector<ClipRecord> checkClips;
        try {
            checkClips = cut(*configuration.heldOutInput, "held-out-input", "held-out");
        } catch (const DatasetError& error) {
            // A held-out input that holds no input at all is reported as an unusable check folder
            // with 0 clips rather than as the general no-input error.
            if (error.errorCase() == DatasetError::Case::noInput) {
                throw DatasetError::unusableCheckFolder(0);
            }
            throw;
        }
        // Copies within the held-out set are dropped against an empty second list, i.e. only among
        // themselves.
        heldOut = dataset.droppingCopies(checkClips, {}, summary);
        if (heldOut.size() < minimumHeldOutClips) {
            // The notes are logged before throwing so the log shows why held-out clips were
            // dropped.
            logNotes(0);
            throw DatasetError::unusableCheckFolder(static_cast<std::int64_t>(heldOut.size()));
        }
        const std::vector<ClipRecord> trainClips = cut(configuration.input, "input", "train");
        // The count before removing clips that repeat held-out clips is taken on a copy of the
        // summary, so this trial pass leaves no notes or counts behind. Example: 60 training clips
        // alone but 40 after removing those matching held-out clips leads to checkRepeatsTraining,
        // not tooLittleData.
        ClientDataset::Summary scratch = summary;
        countBefore = dataset.droppingCopies(trainClips, {}, scratch).size();
        train = dataset.droppingCopies(trainClips, heldOut, summary);
    } else {
        const std::vector<ClipRecord> clips = cut(configuration.input, "input", "train");
        countBefore = clips.size();
        ClientDataset::Split split = dataset.split(clips, summary);
        train = std::move(split.train);
        heldOut = std::move(split.heldOut);
    }
    timestamper.unload();
    summary.recordings = distinctRecordings(train);

    logNotes(0);
    // Marks the notes logged so far; the final logNotes then logs only what mixing added.
    const std::size_t notesLogged = summary.notes.size();
    if (train.size() < minimumTrainClips) {
        // Example: with a held-out input, 40 training clips left from 60 before means the check
        // set repeats training; 40 from 40 is simply too little data.
        if (configuration.heldOutInput && countBefore >= minimumTrainClips) {
            throw DatasetError::checkRepeatsTraining(static_cast<std::int64_t>(train.size()));
        }
        throw DatasetError::tooLittleData(fmt::format("{} training clips, at least 50 needed", train.size()));
    }
    if (heldOut.size() < minimumHeldOutClips) {
        throw DatasetError::tooLittleData(fmt::format("{} held-out clips, at least 10 needed", heldOut.size()));
    }

    progress(PipelineStage::data, 0.8,
             configuration.silenceShare > 0 ? "mixing in general speech and silence" : "mixing in general speech");
    // Mixing yields the training manifest and the silence test set; the held-out clips are written
    // unchanged.
    const ClientDataset::Mixes mixes = services_.mixes(dataset, train, heldOut, pack, summary);
    std::vector<ClipRecord> guardSet;
    guardSet.reserve(pack.guardSet.size());
    // The pack's guard clips are converted through packed() before they become the guard manifest.
    for (const ClipRecord& clip : pack.guardSet) {
        guardSet.push_back(ClientDataset::packed(clip));
    }
    FineTuneData::Manifest::write(mixes.train, data / "train.jsonl");
    FineTuneData::Manifest::write(heldOut, data / "held-out.jsonl");
    FineTuneData::Manifest::write(mixes.silenceTest, data / "silence-test.jsonl");
    FineTuneData::Manifest::write(guardSet, data / "guard.jsonl");

    log(fmt::format(
        "{} recordings: {} training clips ({:.1f} h), {} held out ({:.1f} h); + {} general, {} without speech",
        summary.recordings, summary.trainClips, summary.trainHours, summary.heldOutClips, summary.heldOutHours,
        summary.mixClips, summary.silentTrainClips));
    logNotes(notesLogged);

    // A stop seen here leaves no "summary.json", so the next run repeats the whole stage.
    Platform::checkCancellation(stop);
    // Written atomically and last, as the marker vouching for the four manifests above.
    Platform::Files::writeAtomically(data / "summary.json", RecordFile::escapingSlashes(Platform::Json::pretty(summary)));
    return summary;
}

}  // namespace ClientFineTune
