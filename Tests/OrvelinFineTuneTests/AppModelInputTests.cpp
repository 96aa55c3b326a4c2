// Choosing the training input: folders, clip manifests, archives, refused files and links, the
// proof the survey suggests, stale survey results and whether the input allows a run.
#include <gtest/gtest.h>

#include "../ClientFineTuneTests/TestArchive.hpp"
#include "ModelFixture.hpp"

using namespace OrvelinFineTune;
using FineTuneData::InputSurvey;
using FineTuneData::RunPreferences;
using FineTuneData::SourceRecording;
using ModelFakes::recording;
using ModelFakes::surveyOfHours;
namespace fs = std::filesystem;

namespace {

// A ZIP archive of one folder "Записи" with a text in it.
fs::path archive(const fs::path& path) {
    // Writes a ZIP with the single entry "Записи/1.txt" and returns its path, so a call can be
    // passed straight to choose.
    TestArchive(path).file("Записи/1.txt", "текст").close();
    return path;
}

// Lists what is unpacked in the inputs directory. The error_code overload makes a missing
// directory give an empty list instead of throwing.
std::vector<fs::path> unpackedInputs() {
    std::vector<fs::path> found;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(RunStore::inputsDirectory(), error)) {
        found.push_back(entry.path());
    }
    return found;
}

}  // namespace

// hold keeps the survey from finishing, so the in-progress state can be checked: the input is
// already set, scanning is true, there is no survey yet and the user cannot continue.
TEST(AppModelInput, AFolderIsSurveyedInTheBackground) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path folder = fixture.folders() / "Записи";
    fs::create_directories(folder);
    fixture.surveyor.answer(folder, surveyOfHours(6));
    fixture.surveyor.hold(folder);
    model.choose(folder);

    EXPECT_EQ(model.input(), folder);
    EXPECT_TRUE(model.scanning());
    EXPECT_FALSE(model.survey());
    EXPECT_FALSE(model.canContinue());
    fixture.surveyor.release(folder);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    EXPECT_EQ(model.survey(), surveyOfHours(6));
    EXPECT_EQ(model.input(), folder);
    EXPECT_FALSE(model.inputError());
    EXPECT_TRUE(model.canContinue());
}

// A .jsonl clip manifest is a single file, yet it is surveyed where it lies rather than refused
// like a recording.
TEST(AppModelInput, AClipManifestIsSurveyedInPlace) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path manifest = fixture.folders().write("clips.jsonl", "");
    fixture.surveyor.answer(manifest, surveyOfHours(1));
    model.choose(manifest);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    EXPECT_EQ(model.input(), manifest);
    EXPECT_EQ(model.survey(), surveyOfHours(1));
}

// The archive path is the input until unpacking ends. Then the input becomes the unpacked "Записи"
// folder inside the inputs store. The upper-case ".ZIP" shows the extension is matched regardless
// of case.
TEST(AppModelInput, AnArchiveIsReplacedByItsUnpackedFolder) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path zip = archive(fixture.folders() / "Экспорт.ZIP");
    // The answer is keyed by the bare name "Записи", since the full path of the unpacked folder is
    // only known once it exists.
    fixture.surveyor.answer("Записи", surveyOfHours(6));
    model.choose(zip);
    EXPECT_EQ(model.input(), zip);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    ASSERT_TRUE(model.input());
    EXPECT_EQ(model.input()->filename(), "Записи");
    EXPECT_TRUE(fs::is_regular_file(*model.input() / "1.txt"));
    EXPECT_TRUE(RunStore::unpackedInput(model.input()->string()).has_value());
    EXPECT_EQ(model.survey(), surveyOfHours(6));
}

// A damaged archive keeps the archive as the input and gives a fixed message. It also writes
// exactly one "error: " log line and leaves nothing in the inputs directory.
TEST(AppModelInput, ADamagedArchiveIsReportedAndLogged) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path zip = fixture.folders().write("Экспорт.zip", "not a zip archive");
    model.choose(zip);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    EXPECT_EQ(model.input(), zip);
    EXPECT_FALSE(model.survey());
    ASSERT_TRUE(model.inputError());
    EXPECT_EQ(*model.inputError(), "Архив повреждён или передан не до конца. Выгрузите записи из Orvelin ещё раз.");
    ASSERT_EQ(model.log().size(), 1U);
    EXPECT_TRUE(model.log()[0].starts_with("error: "));
    EXPECT_TRUE(unpackedInputs().empty());
}

// Both refusals happen inside choose itself: scanning is false right after the call. After
// settling, the surveyor has still never been called.
TEST(AppModelInput, SingleFilesAndDanglingLinksAreRefusedAtOnce) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path recordingFile = fixture.folders().write("заметка.mp3", "audio");
    const fs::path link = fixture.folders() / "Ярлык записей";
    // The link target's parent folder is never created, so the link dangles.
    fs::create_symlink(fixture.folders() / "отключённый диск" / "Записи", link);
    struct Case {
        const char* name;
        fs::path chosen;
        std::string message;
    };
    const Case cases[] = {
        {"a recording", recordingFile, AppModel::singleFileText},
        {"a dangling link", link,
         "Ярлык «Ярлык записей» никуда не ведёт: подключите диск с записями или перетащите саму папку."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.choose(c.chosen);
        EXPECT_EQ(model.input(), c.chosen);
        EXPECT_FALSE(model.scanning());
        EXPECT_FALSE(model.survey());
        EXPECT_EQ(model.inputError(), c.message);
    }
    ModelFixture::settle();
    EXPECT_EQ(fixture.surveyor.calls(), 0);
}

// Choosing a link to a folder makes the input the link's canonical target, set at once and not
// after the survey.
TEST(AppModelInput, ALinkToAFolderChoosesTheFolder) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path folder = fixture.folders() / "Записи";
    fs::create_directories(folder);
    fs::create_directory_symlink(folder, fixture.folders() / "Ярлык");
    fixture.surveyor.answer(folder, surveyOfHours(6));
    model.choose(fixture.folders() / "Ярлык");
    EXPECT_EQ(model.input(), fs::canonical(folder));
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    EXPECT_TRUE(model.survey());
}

// The first choice is an archive whose survey is held, and the second choice is a folder. The
// folder's survey wins. The archive's unpacked folder stays until its late survey ends, and is
// then removed without touching the model's state.
TEST(AppModelInput, AnEarlierChoiceThatFinishesLastChangesNothingAndItsUnpackedFolderGoes) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path first = archive(fixture.folders() / "Первый.zip");
    const fs::path second = fixture.folders() / "Второй";
    fs::create_directories(second);
    fixture.surveyor.answer("Записи", surveyOfHours(1));
    fixture.surveyor.hold("Записи");
    fixture.surveyor.answer(second, surveyOfHours(6));

    model.choose(first);
    model.choose(second);
    ASSERT_TRUE(fixture.until([&] { return model.survey().has_value(); }));
    EXPECT_EQ(model.survey(), surveyOfHours(6));
    // While the first survey is held, its unpacked folder is the single entry in the inputs
    // directory.
    ASSERT_TRUE(fixture.until([&] { return unpackedInputs().size() == 1; }));

    fixture.surveyor.release("Записи");
    ASSERT_TRUE(fixture.until([&] { return unpackedInputs().empty(); }));
    ModelFixture::settle();
    EXPECT_EQ(model.input(), second);
    EXPECT_EQ(model.survey(), surveyOfHours(6));
    EXPECT_FALSE(model.scanning());
    EXPECT_FALSE(model.inputError());
}

// holdCall(1) holds only the first surveyor call. The second call, with 6 hours, ends first, and
// the 1-hour result released afterwards must be ignored.
TEST(AppModelInput, AnOlderSurveyOfTheSameFolderNeverReplacesANewerOne) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path folder = fixture.folders() / "Записи";
    fs::create_directories(folder);
    fixture.surveyor.answer(folder, surveyOfHours(1));
    fixture.surveyor.holdCall(1);
    model.choose(folder);
    ASSERT_TRUE(fixture.until([&] { return fixture.surveyor.calls() == 1; }));
    // The user added recordings and chose the folder again; this survey ends first.
    fixture.surveyor.answer(folder, surveyOfHours(6));
    model.choose(folder);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    EXPECT_EQ(model.survey(), surveyOfHours(6));

    fixture.surveyor.releaseCall(1);
    ModelFixture::settle();
    EXPECT_EQ(model.survey(), surveyOfHours(6));
    EXPECT_FALSE(model.scanning());
}

TEST(AppModelInput, ChoosingAnotherInputReleasesTheUnpackedArchive) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    fixture.surveyor.answer("Записи", surveyOfHours(6));
    model.choose(archive(fixture.folders() / "Экспорт.zip"));
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    ASSERT_EQ(unpackedInputs().size(), 1U);
    // A folder inside the unpacked archive keeps it.
    model.choose(*model.input());
    EXPECT_EQ(unpackedInputs().size(), 1U);
    ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
    // Choosing a folder outside it removes the unpacked copy within choose, since it is checked
    // with no waiting.
    model.choose(fixture.folders().path());
    EXPECT_TRUE(unpackedInputs().empty());
}

// From 5.0 hours the suggestion is strict proof, and below that it is lenient. With keeping set,
// the preferences stay as they were, which is strict for a fresh model.
TEST(AppModelInput, TheSurveySuggestsTheProofUnlessThePreferencesAreKept) {
    struct Case {
        const char* name;
        double hours;
        bool keeping;
        RunPreferences::Proof proof;
    };
    const Case cases[] = {
        {"5.0 hours", 5.0, false, RunPreferences::Proof::strict},
        {"4.99 hours", 4.99, false, RunPreferences::Proof::lenient},
        {"4.99 hours, kept", 4.99, true, RunPreferences::Proof::strict},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        AppModel& model = fixture.make();
        const fs::path folder = fixture.folders() / "Записи";
        fs::create_directories(folder);
        fixture.surveyor.answer(folder, surveyOfHours(c.hours));
        int notices = 0;
        // Counts preferencesChanged to check that a suggestion always notifies, even when the
        // proof it picks equals the current one.
        QObject::connect(&model, &AppModel::preferencesChanged, [&] { ++notices; });
        model.choose(folder, c.keeping);
        ASSERT_TRUE(fixture.until([&] { return !model.scanning(); }));
        EXPECT_EQ(model.preferences().proof, c.proof);
        // The suggestion notifies even when it leaves the choice as it was.
        EXPECT_EQ(notices, c.keeping ? 0 : 1);
    }
}

// Little data still allows a run, while too little data or no transcripts block it. A model with
// no survey at all cannot continue either.
TEST(AppModelInput, CanContinueOnlyWithASurveyWithoutBlockingProblems) {
    InputSurvey untranscribed;
    untranscribed.recordings = {recording("a.m4a", std::nullopt, 600.0), recording("b.m4a", std::nullopt, 600.0)};
    struct Case {
        const char* name;
        InputSurvey survey;
        InputSurvey::Problem::Case expected;
        bool canContinue;
    };
    const std::vector<Case> cases{
        {"little data", surveyOfHours(1), InputSurvey::Problem::Case::littleData, true},
        {"too little data", surveyOfHours(0.2), InputSurvey::Problem::Case::tooLittleData, false},
        {"no transcripts", untranscribed, InputSurvey::Problem::Case::nothingUsable, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto problems = c.survey.problems();
        // First confirms the survey really raises the expected problem, so the canContinue result
        // is known to come from that case.
        ASSERT_TRUE(std::ranges::any_of(problems, [&](const auto& p) { return p.problemCase == c.expected; }));
        ModelFixture fixture;
        fixture.surveyed(fixture.folders() / "Записи", c.survey);
        EXPECT_EQ(fixture.model().canContinue(), c.canContinue);
    }
    ModelFixture fixture;
    EXPECT_FALSE(fixture.make().canContinue());
}

TEST(AppModelInput, TheStartSettingStartsARunWhenASurveyAllowsOne) {
    // "-start YES" asks the model to start a run as soon as a survey allows one.
    ModelFixture fixture(QStringList{"-start", "YES"});
    AppModel& model = fixture.make();
    // 0.2 hours is too little data, so this survey starts nothing.
    fixture.surveyed(fixture.folders() / "Мало", surveyOfHours(0.2));
    EXPECT_FALSE(model.running());
    // The scripted pipeline waits for a stop or release, so the run is still going when it is
    // checked.
    fixture.pipeline.script(
        {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = true});
    // Chosen later, not at launch: the setting is read at each survey's end.
    fixture.surveyed(fixture.folders() / "Записи", surveyOfHours(6));
    EXPECT_TRUE(model.running());
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
}

TEST(AppModelInput, AChoiceClearsWhatBelongedToTheEarlierInput) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    // Leaves a stopped run, so there is a stopped notice to clear.
    fixture.stopped();
    model.setHeldOutError(std::string("старое"));
    ASSERT_TRUE(model.stoppedNotice());
    fixture.surveyed(fixture.folders() / "Другие", surveyOfHours(6));
    EXPECT_FALSE(model.stoppedNotice());
    EXPECT_FALSE(model.heldOutError());
}
