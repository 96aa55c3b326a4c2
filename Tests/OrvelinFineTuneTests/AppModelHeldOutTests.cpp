// The separate check folder: overlap with the training input, recordings shared with it, the clip
// estimate and the messages of a folder that does not fit.
#include <gtest/gtest.h>

#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"

using namespace OrvelinFineTune;
using FineTuneData::InputSurvey;
using FineTuneData::SourceRecording;
using ModelFakes::recording;
using ModelFakes::surveyOfHours;
using Transcript = SourceRecording::Transcript;
namespace fs = std::filesystem;

namespace {

// Expected text when the check folder is the training folder, lies inside it or contains it. Every
// case compares whole strings, so any change to the model's wording must be copied here.
const std::string overlapText =
    "Записи для проверки не должны лежать в папке с записями для обучения (или содержать её): модель проверялась "
    "бы на том, на чём училась.";
// Expected text when fewer than 10 clips are estimated. Several cases append further sentences to
// it, each starting with a space.
const std::string tooFewText =
    "В папке для проверки слишком мало записей: нужно хотя бы 10 фрагментов (около 10 коротких заметок или 5 минут "
    "длинных записей с текстом).";
// Expected text when recordings have a text but none has a readable duration. The unreadableOnly
// survey produces it.
const std::string noAudioText =
    "В папке для проверки ни одну запись с текстом не удалось прочитать как аудио. Видео WebM и MKV не читаются: "
    "переведите их в m4a или mp4, или скачайте звук с yt-dlp -x --audio-format m4a.";
// Expected text both when no recording has a text next to it and when the survey itself fails
// because the fake surveyor has no answer.
const std::string noTextText =
    "В папке для проверки нет записей с текстом рядом (.txt, .srt или .vtt), или она недоступна. Проверить на ней "
    "модель нельзя.";

// `count` short notes with a text each.
InputSurvey notes(int count, const std::string& prefix = "заметка") {
    InputSurvey survey;
    for (int i = 0; i < count; ++i) {
        // Each note lasts 8 seconds and has a plain text. Its fingerprint is built from the prefix
        // and index, so notes never match each other or a training recording, and each counts as
        // its own clip.
        survey.recordings.push_back(recording(prefix + std::to_string(i) + ".m4a", Transcript::text, 8.0,
                                              prefix + "-fingerprint-" + std::to_string(i)));
    }
    return survey;
}

// Appends recordings that can never become clips. The "without text" ones have no transcript and
// 30 s of audio. The unreadable ones have a text but no duration, as the model sees a WebM video.
InputSurvey withExtra(InputSurvey survey, int withoutText, int unreadable = 0) {
    for (int i = 0; i < withoutText; ++i) {
        survey.recordings.push_back(recording("без текста " + std::to_string(i) + ".m4a", std::nullopt, 30.0));
    }
    for (int i = 0; i < unreadable; ++i) {
        survey.recordings.push_back(recording("видео " + std::to_string(i) + ".webm", Transcript::text, std::nullopt));
    }
    return survey;
}

}  // namespace

// Covers the same folder, a child, a parent, a symlink and a dot-dot path, which all overlap.
// "rec2" next to "rec" shows that a shared name prefix is not an overlap.
TEST(AppModelHeldOut, OverlapsComparesResolvedPathsByWholeComponents) {
    TempFolder folder("overlaps");
    fs::create_directories(folder / "rec" / "inner");
    fs::create_directories(folder / "rec2");
    // The link points at "rec", so the "a link to it" case only overlaps if links are resolved
    // before comparing.
    fs::create_directory_symlink(folder / "rec", folder / "link");
    struct Case {
        const char* name;
        fs::path heldOut;
        bool overlaps;
    };
    const Case cases[] = {
        {"the same folder", folder / "rec", true}, {"inside it", folder / "rec" / "inner", true},
        {"containing it", folder.path(), true},    {"a sibling sharing the name's start", folder / "rec2", false},
        {"a link to it", folder / "link", true},   {"with dot-dot", folder / "rec2" / ".." / "rec" / "inner", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppModel::overlaps(c.heldOut, folder / "rec"), c.overlaps);
        // Every case is checked with the arguments swapped, because overlap must not depend on
        // which folder is given first.
        EXPECT_EQ(AppModel::overlaps(folder / "rec", c.heldOut), c.overlaps);
    }
}

// Notes with a plain text count one clip each. Subtitles and long text count per 25 s, dropping
// any remainder: 250 s gives 10 and 249 s gives 9. A 20 s recording still gives 1. A manifest
// entry counts 1 whatever its length.
TEST(AppModelHeldOut, EstimatedClipsCountNotesAndEvery25Seconds) {
    auto single = [](Transcript transcript, std::optional<double> seconds) {
        InputSurvey survey;
        survey.recordings.push_back(recording("a.m4a", transcript, seconds, "a"));
        return survey;
    };
    struct Case {
        const char* name;
        InputSurvey survey;
        std::int64_t clips;
    };
    InputSurvey copies = notes(3);
    // The copy keeps the first note's fingerprint under a new name, so the estimate must stay at
    // 3, not 4.
    copies.recordings.push_back(copies.recordings[0]);
    copies.recordings.back().name = "копия.m4a";
    const std::vector<Case> cases{
        {"empty", {}, 0},
        {"9 notes", notes(9), 9},
        {"10 notes", notes(10), 10},
        {"subtitles, 250 s", single(Transcript::subtitles, 250), 10},
        {"subtitles, 249 s", single(Transcript::subtitles, 249), 9},
        {"subtitles, 20 s", single(Transcript::subtitles, 20), 1},
        {"long text, 100 s", single(Transcript::longText, 100), 4},
        {"manifest clip, 100 s", single(Transcript::manifest, 100), 1},
        {"copies count once", copies, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AppModel::estimatedClips(c.survey), c.clips);
    }
}

// Each case expects the first problem the model reports, so a folder with several faults shows
// which check wins. An overlapping folder is refused even though its 12 notes would be enough.
TEST(AppModelHeldOut, ProblemsInTheirOrder) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path training = fixture.folders() / "Обучение";
    InputSurvey trainingSurvey = surveyOfHours(6);
    fixture.surveyed(training, trainingSurvey);
    // Held-out recordings that match this training recording's fingerprint and, closely enough,
    // its duration count as the same recording.
    const SourceRecording& shared = trainingSurvey.recordings[0];

    InputSurvey copy = notes(12);
    copy.recordings.push_back(
        recording("та же запись.m4a", Transcript::subtitles, *shared.duration + 0.05, shared.fingerprint));
    InputSurvey longer = notes(12);
    longer.recordings.push_back(
        recording("та же запись.m4a", Transcript::subtitles, *shared.duration + 0.2, shared.fingerprint));
    // Two recordings without text plus three unreadable ones give no usable clip at all.
    InputSurvey unreadableOnly = withExtra({}, 2, 3);
    // This is the model's own description of the unreadable problem, prefixed with a space. It is
    // appended after tooFewText when unreadable files sit beside too few notes.
    const std::string unreadableAddition =
        " " + Texts::describe(InputSurvey::Problem{InputSurvey::Problem::Case::unreadable, 2, 0});

    struct Case {
        const char* name;
        // With no survey, the surveyor is never given an answer for the folder, so the model sees
        // a failed survey.
        std::optional<InputSurvey> survey;  // none: the survey fails
        std::optional<std::string> problem;
        // An empty folder means the loop gives the case a fresh numbered folder.
        fs::path folder = {};
    };
    // The "without text" sentences follow Russian plural rules. 1 and 21 take "файл … войдёт", 3
    // takes "файла … войдут", and 11 takes "файлов … войдут", even though 11 ends in 1.
    const std::vector<Case> cases{
        {"inside the training folder", notes(12), overlapText, training / "Проверка"},
        {"a copy of a training recording", copy,
         "Запись «та же запись.m4a» есть и среди записей для обучения: модель проверялась бы на том, на чём училась. "
         "Уберите её из папки для проверки."},
        {"0.2 s longer is no copy", longer, std::nullopt},
        {"10 notes", notes(10), std::nullopt},
        {"9 notes", notes(9), tooFewText},
        {"9 notes, 1 without text", withExtra(notes(9), 1),
         tooFewText + " 1 файл без текста (рядом с тем же именем или под их именем в общем текстовом файле) не войдёт "
                      "в проверку."},
        {"9 notes, 3 without text", withExtra(notes(9), 3),
         tooFewText + " 3 файла без текста (рядом с тем же именем или под их именем в общем текстовом файле) не "
                      "войдут в проверку."},
        {"9 notes, 11 without text", withExtra(notes(9), 11),
         tooFewText + " 11 файлов без текста (рядом с тем же именем или под их именем в общем текстовом файле) не "
                      "войдут в проверку."},
        {"9 notes, 21 without text", withExtra(notes(9), 21),
         tooFewText + " 21 файл без текста (рядом с тем же именем или под их именем в общем текстовом файле) не "
                      "войдёт в проверку."},
        {"9 notes, 2 unreadable", withExtra(notes(9), 0, 2), tooFewText + unreadableAddition},
        {"texts whose audio cannot be read", unreadableOnly, noAudioText},
        {"nothing usable", withExtra({}, 4), noTextText},
        {"the survey fails", std::nullopt, noTextText},
    };
    // Each case gets its own numbered folder, so an answer given to the surveyor in an earlier
    // case cannot be reused by a later one.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder =
            c.folder.empty() ? fixture.folders() / ("Проверка " + std::to_string(index++)) : c.folder;
        if (c.survey) {
            fixture.surveyor.answer(folder, *c.survey);
        }
        // A folder that fits yields no problem (nullopt), which is what the "longer" and "10
        // notes" cases expect.
        EXPECT_EQ(model.heldOutProblem(folder), c.problem);
    }
}

// A rejected choice names the folder in its error. Once a folder has been accepted, a later bad
// choice keeps it and says it is still in use.
TEST(AppModelHeldOut, ABadFolderNeverReplacesAnAcceptedOne) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path good = fixture.folders() / "Хорошая";
    const fs::path bad = fixture.folders() / "Плохая";
    fixture.surveyor.answer(good, notes(10));
    fixture.surveyor.answer(bad, notes(9));

    // With no earlier accepted folder, the bad choice leaves the held-out input empty.
    model.chooseHeldOut(bad);
    EXPECT_FALSE(model.heldOutInput());
    EXPECT_EQ(model.heldOutError(), "Папка «Плохая» не подошла. " + tooFewText);

    // A good choice clears the earlier error.
    model.chooseHeldOut(good);
    EXPECT_EQ(model.heldOutInput(), good);
    EXPECT_FALSE(model.heldOutError());

    // The second bad choice leaves "Хорошая" as the input and appends a sentence naming it.
    model.chooseHeldOut(bad);
    EXPECT_EQ(model.heldOutInput(), good);
    EXPECT_EQ(model.heldOutError(),
              "Папка «Плохая» не подошла. " + tooFewText + " Для проверки по-прежнему используется «Хорошая».");
}

// start checks the held-out folder again. On a problem it sets the error and stops before changing
// the screen, starting the pipeline or creating a run folder.
TEST(AppModelHeldOut, StartTestsTheFolderAgainAndStopsBeforeNamingARun) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    const fs::path training = fixture.folders() / "Обучение";
    fixture.surveyed(training, surveyOfHours(6));
    // The folder is set directly, before the surveyor has an answer for it. Only start's own check
    // can then catch the overlap.
    model.setHeldOutInput(training / "Проверка");
    fixture.surveyor.answer(training / "Проверка", notes(12));
    model.setScreen(AppModel::Screen::settings);

    model.start();
    EXPECT_EQ(model.heldOutError(), overlapText);
    EXPECT_EQ(model.screen(), AppModel::Screen::settings);
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(model.work());
    // The runs root may be missing or empty, but it must hold no run folder.
    EXPECT_FALSE(fs::exists(RunStore::root()) && !fs::is_empty(RunStore::root()));
}
