// How a run ends when it does not finish: a stop, a failure (about the check folder or not), a
// retry, and resuming, editing a failed run and starting afresh.
#include <gtest/gtest.h>

#include "FineTuneData/DatasetError.hpp"
#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"

using namespace OrvelinFineTune;
using ClientFineTune::PipelineConfiguration;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineStage;
using FineTuneData::DatasetError;
using FineTuneData::RunPreferences;
using ModelFakes::surveyOfHours;
namespace fs = std::filesystem;

namespace {

template <typename Error>
std::exception_ptr error(Error thrown) {
    // Wraps any thrown value in an exception_ptr, the form that fixture.failed and Texts::describe
    // take; the value is moved in, so the error type need only be movable.
    return std::make_exception_ptr(std::move(thrown));
}

// Check recordings of their own, so that none counts as a copy of the training recordings.
FineTuneData::InputSurvey checkRecordings() {
    // Names and durations stay those of the one-hour survey; only each fingerprint changes, to
    // "check " plus the recording's name.
    auto survey = surveyOfHours(1);
    for (auto& recording : survey.recordings) {
        recording.fingerprint = "check " + recording.name;
    }
    return survey;
}

// A failure writes a log line beginning "error: ", as the failure test checks; a stop must leave
// none.
bool hasErrorLine(const std::vector<std::string>& log) {
    return std::ranges::any_of(log, [](const std::string& line) { return line.starts_with("error: "); });
}

// The exact refusal text, compared whole after a refused resume and, on the running screen, with a
// sentence appended.
const std::string refusedText =
    "После остановки этого запуска загружены новые данные для обучения, а прежние удалены, поэтому продолжить его "
    "нельзя.";

}  // namespace

TEST(AppModelEnd, AStopEndsOnTheStartScreenWithANoticeAndNothingElse) {
    ModelFixture fixture;
    fixture.running({PipelineEvent::stage(PipelineStage::training), PipelineEvent::log("step 1")});
    AppModel& model = fixture.model();
    // Waiting for the one log event means the stop comes while the scripted pipeline is in
    // training, not before it has begun.
    ASSERT_TRUE(fixture.until([&] { return model.log().size() == 1; }));

    // The stop is not immediate: stopping() and the stopping status hold until running() turns
    // false.
    model.stop();
    EXPECT_TRUE(model.stopping());
    EXPECT_EQ(model.status(), AppModel::stoppingStatus);
    ASSERT_TRUE(fixture.until([&] { return !model.running(); }));
    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    EXPECT_EQ(model.stoppedNotice(), AppModel::stoppedText);
    EXPECT_FALSE(model.runError());
    EXPECT_FALSE(model.stopping());
    // Unlike a failure, a stop leaves no error line, sends no notification and releases the
    // inhibitor.
    EXPECT_FALSE(hasErrorLine(model.log()));
    EXPECT_TRUE(fixture.notifier.notices.empty());
    EXPECT_EQ(fixture.inhibitor.held(), 0);
    // The stopped run stays saved as unfinished, so it can still be resumed.
    ASSERT_EQ(model.savedRuns().size(), 1U);
    EXPECT_FALSE(model.savedRuns()[0].finished);
}

TEST(AppModelEnd, AFailureIsShownLoggedAndNotifiedOnce) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.failed(error(DatasetError::unusableCheckFolder(4)));
    // The expected text comes from a second, equal error passed through Texts::describe, so
    // runError must be exactly that description.
    const std::string message = Texts::describe(error(DatasetError::unusableCheckFolder(4)));
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    EXPECT_EQ(model.runError(), message);
    EXPECT_TRUE(model.failedOnCheckFolder());
    ASSERT_FALSE(model.log().empty());
    // Only the text before the bracket and the closing bracket are fixed; whatever lies between
    // them is not checked.
    EXPECT_TRUE(model.log().back().starts_with("error: " + message + " ["));
    EXPECT_TRUE(model.log().back().ends_with("]"));
    EXPECT_EQ(fixture.notifier.notices,
              (std::vector<ModelFakes::RecordingNotifier::Notice>{{"Дообучение остановилось с ошибкой", message}}));
    EXPECT_EQ(fixture.inhibitor.held(), 0);

    // Another failure that is not about the check folder offers a retry again.
    fixture.failed(error(std::runtime_error("disk on fire")));
    EXPECT_FALSE(model.failedOnCheckFolder());
    EXPECT_EQ(fixture.notifier.notices.size(), 2U);
}

TEST(AppModelEnd, RetryRunsTheFailedRunAgainInItsFolderOrSaysItIsGone) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.failed(error(std::runtime_error("network down")));
    // The work folder is kept before the retry, so the test can check that the retry reuses it.
    const auto work = model.work();
    ASSERT_TRUE(work);

    // With an end report and no wait for a stop, the second run finishes on its own.
    fixture.pipeline.script(
        {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = false});
    model.retry();
    ASSERT_TRUE(fixture.until([&] { return !model.running(); }));
    ASSERT_EQ(fixture.pipeline.runs().size(), 2U);
    EXPECT_EQ(fixture.pipeline.runs()[1].work, work->string());
    EXPECT_EQ(model.screen(), AppModel::Screen::result);

    // With the failed run's work folder deleted, retry does not start the pipeline: runGoneText
    // becomes the error and the running screen stays.
    fixture.failed(error(std::runtime_error("network down")));
    fs::remove_all(*model.work());
    model.retry();
    EXPECT_EQ(model.runError(), AppModel::runGoneText);
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    EXPECT_FALSE(model.running());
}

TEST(AppModelEnd, DataChangedComparesTheInstalledPartFolders) {
    TempFolder folder("data-changed");
    ModelFixture::writeResources(folder.path());
    // Each case varies only the pack path; the saved configuration below keeps the same checkpoint
    // and runtime, so the pack alone decides.
    const FineTuneData::FineTuneResources located(folder.path(), folder / "pack", folder / "checkpoint",
                                                  folder / "runtime");
    struct Case {
        const char* name;
        std::string saved;
        std::string current;
        bool changed;
    };
    // A path counts only when it lies in a folder named with a dash and twelve characters. Two
    // such folders with different names are a change, even with different part names. A
    // four-character suffix, or a path outside such a folder on either side, is not.
    const Case cases[] = {
        {"another installed part", "/data/pack-0123456789ab/pack", "/data/pack-ba9876543210/pack", true},
        {"the same part", "/data/pack-0123456789ab/pack", "/data/pack-0123456789ab/pack", false},
        {"saved outside the store", "/own/pack", "/data/pack-ba9876543210/pack", false},
        {"now outside the store", "/data/pack-0123456789ab/pack", "/own/pack", false},
        {"too short to be a part folder", "/data/pack-0123/pack", "/data/pack-ba9876543210/pack", false},
        {"a checkpoint part folder in the pack path", "/data/baseCheckpoint-0123456789ab/x",
         "/data/pack-ba9876543210/x", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto current = located;
        current.pack = c.current;
        const PipelineConfiguration saved("/in", c.saved, (folder / "checkpoint").string(),
                                          (folder / "runtime").string(), "/runs/a", {});
        EXPECT_EQ(AppModel::dataChanged(saved, current), c.changed);
    }
}

TEST(AppModelEnd, AResumeAfterTheDataWasReplacedIsRefused) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    // The current resources lie in installed part folders; the saved run used an older pack.
    const fs::path store = fixture.folders() / "store";
    ModelFixture::writeResources(store);
    // Renaming the pack and naming the new folder in resources.json puts the current pack in an
    // installed part folder, unlike the saved one.
    fs::rename(store / "pack", store / "pack-ba9876543210");
    Platform::Files::writeAtomically(
        store / "resources.json",
        R"({"pack": "pack-ba9876543210", "baseCheckpoint": "checkpoint", "baseRuntime": "runtime"})");
    model.useResourcesFolder(store);
    ASSERT_NE(model.locatedResources(), nullptr);
    const fs::path folder = fixture.savedRun("2026-11-01 10-00-00", fixture.folders() / "Записи", std::nullopt,
                                             [](PipelineConfiguration& c) { c.pack = "/data/pack-0123456789ab"; });
    const auto saved = RunStore::saved(folder);
    ASSERT_TRUE(saved);

    // A refused resume starts nothing. It sets the stopped notice and the refusal, not runError.
    model.resume(*saved);
    EXPECT_FALSE(model.running());
    EXPECT_EQ(model.stoppedNotice(), refusedText);
    ASSERT_TRUE(model.refusal());
    EXPECT_EQ(model.refusal()->run, folder);
    EXPECT_FALSE(model.runError());

    // On the running screen, as after a failed retry, the refusal is the run's error instead.
    model.deleteRun(*saved);  // the notice belonged to the refused run
    EXPECT_FALSE(model.stoppedNotice());
    model.setScreen(AppModel::Screen::running);
    const fs::path again = fixture.savedRun("2026-11-02 10-00-00", fixture.folders() / "Записи", std::nullopt,
                                            [](PipelineConfiguration& c) { c.pack = "/data/pack-0123456789ab"; });
    model.resume(*RunStore::saved(again));
    // On the running screen, the refusal becomes runError with a sentence asking for a new run,
    // and the pipeline never ran in either case.
    EXPECT_EQ(model.runError(), refusedText + " Начните новый запуск.");
    EXPECT_FALSE(model.stoppedNotice());
    EXPECT_TRUE(fixture.pipeline.runs().empty());
}

TEST(AppModelEnd, AResumeTakesTheCurrentResourcesAndTheSavedChoices) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    RunPreferences careful;
    careful.goal = RunPreferences::Goal::careful;
    careful.proof = RunPreferences::Proof::lenient;
    const fs::path folder = fixture.savedRun("2026-11-01 10-00-00", fixture.folders() / "Записи", std::nullopt,
                                             [&](PipelineConfiguration& c) {
                                                 c.pack = "/elsewhere/pack";
                                                 c.apply(careful);
                                             });
    // Waiting for a stop or release keeps the resumed run going, so the running screen can be
    // checked while it lasts.
    fixture.pipeline.script(
        {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = true});
    model.resume(*RunStore::saved(folder));
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    EXPECT_EQ(model.preferences(), careful);
    EXPECT_EQ(model.input(), fixture.folders() / "Записи");
    ASSERT_TRUE(fixture.until([&] { return fixture.pipeline.runs().size() == 1; }));
    // The pack is the current resources' pack, not the saved /elsewhere/pack, while the work
    // folder is the saved run's own.
    EXPECT_EQ(fixture.pipeline.runs()[0].pack, (fixture.folders() / "resources" / "pack").string());
    EXPECT_EQ(fixture.pipeline.runs()[0].work, folder.string());
}

TEST(AppModelEnd, EditingAFailedRunRestoresItsChoicesAndTheNextStartReplacesIt) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path input = fixture.folders() / "Записи";
    const fs::path checkFolder = fixture.folders() / "Проверка";
    fixture.surveyed(input, surveyOfHours(6));
    RunPreferences own;
    own.goal = RunPreferences::Goal::ownVoice;
    own.numbers = RunPreferences::Numbers::learnClient;
    model.setPreferences(own);
    // The check folder's survey has its own fingerprints, so chooseHeldOut accepts it before the
    // failure is raised.
    fixture.surveyor.answer(checkFolder, checkRecordings());
    model.chooseHeldOut(checkFolder);
    ASSERT_EQ(model.heldOutInput(), checkFolder);
    fixture.failed(error(DatasetError::checkRepeatsTraining(3)));
    const auto failedRun = model.work();
    const auto failure = model.runError();
    ASSERT_TRUE(failedRun && fs::exists(*failedRun));

    // Clearing the choices first proves that editFailedRun restores them from the failed run, not
    // from what the model still held.
    model.setPreferences({});
    model.setHeldOutInput(std::nullopt);
    model.editFailedRun();
    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    EXPECT_FALSE(model.runError());
    EXPECT_EQ(model.preferences(), own);
    EXPECT_EQ(model.heldOutInput(), checkFolder);
    // The run's failure reappears as the check folder's error, since checkRepeatsTraining concerns
    // that folder.
    EXPECT_EQ(model.heldOutError(), failure);
    ASSERT_TRUE(model.replacedRun());
    EXPECT_EQ(model.replacedRun()->folder, *failedRun);
    // Editing starts a new survey of the input; once it ends, the restored preferences must still
    // stand.
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    // The new survey keeps the restored choices.
    EXPECT_EQ(model.preferences(), own);

    const fs::path otherCheck = fixture.folders() / "Другая проверка";
    fixture.surveyor.answer(otherCheck, checkRecordings());
    model.chooseHeldOut(otherCheck);
    fixture.pipeline.script(
        {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = false});
    fixture.advance(std::chrono::seconds(5));
    model.start();
    // Starting deletes the replaced run's folder and clears replacedRun before the new run ends.
    EXPECT_FALSE(fs::exists(*failedRun));
    EXPECT_FALSE(model.replacedRun());
    ASSERT_TRUE(fixture.until([&] { return !model.running(); }));
    // Two runs in all: the failed one and the new one, which uses the later check folder.
    ASSERT_EQ(fixture.pipeline.runs().size(), 2U);
    EXPECT_EQ(fixture.pipeline.runs()[1].heldOutInput, otherCheck.string());
}

TEST(AppModelEnd, EditingARunWithoutACheckFolderClearsTheCheckFolder) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.failed(error(DatasetError::unusableCheckFolder(2)));
    // The check folder is set after the failure, so the restored choices of a run without one
    // clear it.
    model.setHeldOutInput(fixture.folders() / "Проверка");
    model.editFailedRun();
    EXPECT_FALSE(model.heldOutInput());
    ASSERT_TRUE(model.replacedRun());
}

TEST(AppModelEnd, NewRunClearsTheInputAndTheRunButKeepsTheChoices) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.surveyed(fixture.folders() / "Записи", surveyOfHours(6));
    RunPreferences own;
    own.goal = RunPreferences::Goal::ownVoice;
    model.setPreferences(own);
    fixture.failed(error(DatasetError::unusableCheckFolder(2)));
    model.editFailedRun();
    model.setHeldOutInput(fixture.folders() / "Проверка");
    // The work folder is read after editFailedRun, and newRun must leave it and the saved run in
    // place.
    const auto work = model.work();

    // newRun clears everything tied to the input, the check folder and the run, but keeps the
    // preferences.
    model.newRun();
    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    EXPECT_FALSE(model.input());
    EXPECT_FALSE(model.inputError());
    EXPECT_FALSE(model.scanning());
    EXPECT_FALSE(model.survey());
    EXPECT_FALSE(model.heldOutInput());
    EXPECT_FALSE(model.heldOutError());
    EXPECT_FALSE(model.replacedRun());
    EXPECT_FALSE(model.stoppedNotice());
    EXPECT_FALSE(model.report());
    EXPECT_FALSE(model.runError());
    EXPECT_EQ(model.preferences(), own);
    EXPECT_EQ(model.work(), work);
    EXPECT_EQ(model.savedRuns().size(), 1U);
}
