// The data stage: minimum clip counts and which error names a shortfall, the manifests it writes,
// its progress texts, and the word timestamper it opens only on demand.
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/LazyTimestamper.hpp>
#include <FineTuneData/DatasetError.hpp>
#include <Platform/ExternalProgram.hpp>
#include <Platform/Json.hpp>

#include "FakeRun.hpp"

namespace {

namespace fs = std::filesystem;
using FineTuneData::ClipRecord;
using FineTuneData::DatasetError;

// Training clips cut from the same audio as check recordings (their source fingerprints agree),
// which the stage leaves out of training.
std::vector<ClipRecord> repeating(const std::vector<ClipRecord>& check, int count) {
    // Sources are copied round-robin from the check clips, so check must not be empty. With 15
    // repeats over 10 check clips, the first five check sources are used twice.
    std::vector<ClipRecord> clips = FakeRun::clips("repeat", count);
    for (std::size_t i = 0; i < clips.size(); ++i) {
        clips[i].source = check[i % check.size()].source;
    }
    return clips;
}

TEST(DataStage, MinimumClipCountsNameTheirShortfall) {
    struct Case {
        std::string name;
        std::vector<ClipRecord> train;
        std::vector<ClipRecord> check;
        bool useCheckFolder;
        std::optional<DatasetError::Case> error;
        std::string message;
    };
    // The repeated set is 45 distinct training clips plus 15 that share check sources: 60 before
    // the repeats are left out, 45 after.
    const auto check = FakeRun::clips("check", 10);
    std::vector<ClipRecord> repeated = FakeRun::clips("train", 45);
    const std::vector<ClipRecord> repeats = repeating(check, 15);
    repeated.insert(repeated.end(), repeats.begin(), repeats.end());
    // The minimums are 50 training and 10 check clips. A shortfall that exists only after the
    // repeats are left out is checkRepeatsTraining. A shortfall that exists before is
    // tooLittleData, even when the check folder is used.
    const std::vector<Case> cases{
        {"50 training and 10 check clips pass", FakeRun::clips("train", 50), check, true, std::nullopt, ""},
        {"49 training clips", FakeRun::clips("train", 49), check, true, DatasetError::Case::tooLittleData,
         "Too little data: 49 training clips, at least 50 needed."},
        {"9 check clips", FakeRun::clips("train", 50), FakeRun::clips("check", 9), true,
         DatasetError::Case::unusableCheckFolder, "The check recordings give 9 clips, at least 10 needed."},
        {"a check folder without recordings",
         FakeRun::clips("train", 50),
         {},
         true,
         DatasetError::Case::unusableCheckFolder,
         "The check recordings give 0 clips, at least 10 needed."},
        {"check recordings repeat training", repeated, check, true, DatasetError::Case::checkRepeatsTraining,
         "Left out what the check recordings repeat: 45 training clips remain, at least 50 needed."},
        {"too few clips before the check is taken out", FakeRun::clips("train", 45), check, true,
         DatasetError::Case::tooLittleData, "Too little data: 45 training clips, at least 50 needed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        run.trainClips = c.train;
        run.checkClips = c.check;
        run.useCheckFolder = c.useCheckFolder;
        auto pipeline = run.pipeline();
        if (!c.error) {
            // Every passing case yields exactly 50 training clips.
            EXPECT_EQ(pipeline.prepareData().trainClips, 50);
            continue;
        }
        try {
            pipeline.prepareData();
            ADD_FAILURE() << "no error";
        } catch (const DatasetError& error) {
            EXPECT_EQ(error.errorCase(), *c.error);
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        // A failed stage writes no summary, so no later call can treat the stage as done.
        EXPECT_FALSE(fs::exists(run.work / "data" / "summary.json"));
    }
}

TEST(DataStage, WithoutACheckFolderTheSplitMustLeaveTenHeldOutClips) {
    FakeRun run;
    run.useCheckFolder = false;
    // Without a check folder, held-out clips are split off the training clips at this share.
    run.heldOutShare = 0.1;
    run.trainClips = FakeRun::clips("train", 59);
    for (ClipRecord& clip : run.trainClips) {
        clip.recording = "Лекция";  // one recording of 59 clips: only its last tenth is held out
    }
    try {
        run.pipeline().prepareData();
        ADD_FAILURE() << "no error";
    } catch (const DatasetError& error) {
        EXPECT_EQ(error.errorCase(), DatasetError::Case::tooLittleData);
        // Only the ending is checked, so the exact held-out count of the 59 clips is not fixed by
        // this test.
        EXPECT_TRUE(std::string(error.what()).ends_with(" held-out clips, at least 10 needed.")) << error.what();
    }

    FakeRun enough;
    enough.useCheckFolder = false;
    enough.trainClips = FakeRun::clips("train", 80);
    const auto summary = enough.pipeline().prepareData();
    // With the default share, 80 clips leave at least 10 held out, and none are lost in the split.
    EXPECT_GE(summary.heldOutClips, 10);
    EXPECT_EQ(summary.trainClips + summary.heldOutClips, 80);
}

TEST(DataStage, WritesTheManifestsAndASummaryThatEndsTheStageOnTheNextCall) {
    FakeRun run;
    run.silenceShare = 0.1;
    auto pipeline = run.pipeline();
    const auto summary = pipeline.prepareData();
    const auto progress = run.progress();
    // The progress has two entries here, and the second is the mixing status that a nonzero
    // silence share brings.
    ASSERT_EQ(progress.size(), 2U);
    EXPECT_EQ(progress[1].status, "mixing in general speech and silence");

    const fs::path data = run.work / "data";
    EXPECT_EQ(FineTuneData::Manifest::read(data / "train.jsonl"), run.trainClips);
    EXPECT_EQ(FineTuneData::Manifest::read(data / "held-out.jsonl"), run.checkClips);
    const auto guard = FineTuneData::Manifest::read(data / "guard.jsonl");
    const auto packGuard = FineTuneData::Manifest::read(run.pack / "guard.jsonl");
    ASSERT_EQ(guard.size(), packGuard.size());
    for (std::size_t i = 0; i < guard.size(); ++i) {
        ClipRecord expected = packGuard[i];
        // Guard clips are copied from the pack with their audio paths prefixed by "pack/";
        // everything else in a record is unchanged.
        expected.audioFilepath = "pack/" + expected.audioFilepath;
        EXPECT_EQ(guard[i], expected);
    }

    run.events.clear();
    // On the second call the stored summary ends the stage: the same summary comes back with no
    // events at all.
    EXPECT_EQ(pipeline.prepareData(), summary);
    EXPECT_TRUE(run.events.empty());
}

TEST(DataStage, LogsTheBuildersNotesAndStoresThemWithEscapedSlashes) {
    FakeRun run;
    run.notes = {"skipping input/a.mp3: unreadable"};
    const auto summary = run.pipeline().prepareData();
    const auto lines = run.logLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "skipping input/a.mp3: unreadable");
    const std::string text = Platform::Files::read(run.work / "data" / "summary.json");
    // The JSON text escapes "/" as "\/", and parsing it back still gives the same summary.
    EXPECT_NE(text.find("input\\/a.mp3"), std::string::npos) << text;
    EXPECT_EQ(Platform::Json::parse(text).get<FineTuneData::ClientDataset::Summary>(), summary);
    EXPECT_EQ(summary.notes, run.notes);
}

TEST(DataStage, OpensTheBaseRuntimeOnlyForRecordingsThatNeedWordTimes) {
    FakeRun plain;
    plain.pipeline().prepareData();
    // With no recording needing word times, no runtime is opened.
    EXPECT_TRUE(plain.opened.empty());

    FakeRun timed;
    timed.needsTimestamps = true;
    timed.pipeline().prepareData();
    EXPECT_EQ(timed.opened, (std::vector<std::string>{"base-runtime-installed"}));
    // The installed base runtime is opened once and unloaded once during the data stage.
    EXPECT_EQ(timed.unloads, 1);  // released before training needs the memory
}

TEST(DataStage, ZipInputsAreUnpackedIntoTheRunFolderWhateverTheCaseOfTheirExtension) {
    FakeRun run;
    auto pipeline = run.pipeline();
    // A folder or a .jsonl file is returned as it is, without copying.
    EXPECT_EQ(pipeline.recordings((run.folder / "folder").string(), "input"), run.folder / "folder");
    EXPECT_EQ(pipeline.recordings((run.folder / "clips.jsonl").string(), "input"), run.folder / "clips.jsonl");

    Platform::Files::writeAtomically(run.folder / "records" / "Запись 1.txt", "Привет");
    // The paths go to sh as $0 and $1, so spaces and quoting in them need no escaping inside the
    // script.
    Platform::runExternalProgram({"sh", "-c", "cd \"$0\" && zip -qr \"$1\" records", run.folder.path().string(),
                                  (run.folder / "Input.ZIP").string()});
    const fs::path unpacked = pipeline.recordings((run.folder / "Input.ZIP").string(), "input");
    // An upper-case ZIP extension is still unpacked, into work/input. The returned path is the
    // archive's top-level folder, and a Cyrillic file name and its text come through intact.
    EXPECT_EQ(unpacked, run.work / "input" / "records");
    EXPECT_EQ(Platform::Files::read(unpacked / "Запись 1.txt"), "Привет");
}

TEST(LazyTimestamper, AFailedOpenIsTriedAgainOnTheNextRequest) {
    int attempts = 0;
    ClientFineTune::LazyTimestamper timestamper(
        "/runtime", [&](const fs::path& runtime) -> std::unique_ptr<ClientFineTune::SpeechModel> {
            EXPECT_EQ(runtime, "/runtime");
            // Only the first load attempt throws.
            if (++attempts == 1) {
                throw std::runtime_error("cannot load");
            }
            struct Words final : ClientFineTune::SpeechModel {
                std::string transcribe(const fs::path&, std::stop_token) const override { return ""; }
                std::vector<FineTuneData::TimedWord> words(std::span<const float>, std::stop_token) override {
                    return {{"да", 0, 1}};
                }
                void unload() override {}
            };
            return std::make_unique<Words>();
        });
    EXPECT_FALSE(timestamper.loaded());
    // The factory's exception reaches the caller, and the timestamper stays unloaded.
    EXPECT_THROW(timestamper.words({}, {}), std::runtime_error);
    EXPECT_FALSE(timestamper.loaded());
    // The next request retries the load and now gets the one word.
    EXPECT_EQ(timestamper.words({}, {}).size(), 1U);
    EXPECT_TRUE(timestamper.loaded());
    timestamper.words({}, {});
    // A third request reuses the loaded model, so the factory ran only twice.
    EXPECT_EQ(attempts, 2);
    timestamper.unload();
    // After unload, the next request would load the model again.
    EXPECT_FALSE(timestamper.loaded());
}

}  // namespace
