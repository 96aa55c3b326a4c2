/*
 * Tests for the Texts::describe overloads, which turn survey problems, dataset errors, package and
 * archive errors, and any thrown exception into Russian user sentences. Also checked are the
 * titles and details of run choices, the stage titles and the transcript labels. Thrown exceptions
 * go through describeThrown, which passes the captured std::exception_ptr to describe. Those cases
 * fix a precedence: a disk-full or quota code gets one sentence whatever the exception type, and
 * file errors get an "unreadable" sentence with the path when one is known. Russian descriptions
 * pass through as they are, and anything else is shown after a generic prefix.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <ios>
#include <system_error>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/InputArchive.hpp"
#include "ClientFineTune/ModelPackage.hpp"
#include "FineTuneData/DataStore.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/FineTuneResources.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace Texts = OrvelinFineTune::Texts;
using FineTuneData::DatasetError;
using FineTuneData::InputSurvey;
using FineTuneData::RunPreferences;
using FineTuneData::SourceRecording;
using Problem = InputSurvey::Problem;

namespace {

// Calls the thrower inside try, so describe receives a live std::exception_ptr. If nothing is
// thrown, the sentinel text makes the comparison fail instead of passing silently.
std::string describeThrown(const std::function<void()>& thrower) {
    try {
        thrower();
    } catch (...) {
        return Texts::describe(std::current_exception());
    }
    return "nothing was thrown";
}

// Every disk-full case expects this same sentence, whether the error arrived as filesystem_error,
// system_error or Platform::FileError.
const std::string noSpace = "На диске не хватает места. Освободите место и попробуйте снова.";

}  // namespace

TEST(Texts, SurveyProblems) {
    struct Case {
        const char* name;
        Problem problem;
        std::string sentence;
    };
    // The nothing-readable and unreadable sentences share this clause but continue it differently.
    const std::string webm = "Видео WebM и MKV не читаются: переведите их в m4a или mp4";
    // Each Problem is built as {case, count, hours}. The count drives plural agreement: 1 файл /
    // войдёт, 3 and 22 файла, 12 файлов / войдут. Hours go through the amount formatting, so 0.1 h
    // becomes "6 мин" and 2.5 h becomes "2.5 ч". For invalidNames, the count also switches the
    // rest of the sentence between singular and plural: "имя файла … этот файл" versus "имена
    // файлов … эти файлы".
    const Case cases[] = {
        {"nothing readable",
         {Problem::Case::nothingReadable, 3, 0},
         "Ни одну запись с текстом не удалось прочитать как аудио (3 файла). " + webm +
             ", или скачайте звук с yt-dlp -x --audio-format m4a."},
        {"too little data",
         {Problem::Case::tooLittleData, 0, 0.1},
         "Записей слишком мало (6 мин): нужно хотя бы 20 мин с текстом."},
        {"little data",
         {Problem::Case::littleData, 0, 2.5},
         "Записей немного (2.5 ч): модель, скорее всего, станет лучше, но строго проверить это на таком объёме "
         "трудно. Поэтому для этих записей сначала выбран «Любой выигрыш» (его можно сменить в «Дополнительно»). "
         "Надёжная проверка — от 5 часов."},
        {"one without text", {Problem::Case::withoutTranscript, 1, 0}, "1 файл без текста не войдёт в обучение."},
        {"several without text",
         {Problem::Case::withoutTranscript, 12, 0},
         "12 файлов без текста не войдут в обучение."},
        {"unreadable", {Problem::Case::unreadable, 22, 0}, "22 файла не удалось прочитать как аудио. " + webm + "."},
        {"nothing usable",
         {Problem::Case::nothingUsable, 0, 0},
         "Не найдено ни одной записи с текстом. Рядом с каждым аудиофайлом должен лежать файл с тем же именем (.txt, "
         ".srt или .vtt), или в папке должен быть текстовый файл, где текст каждой записи стоит под именем её "
         "аудиофайла, как в «Текст.txt» из Orvelin."},
        {"single recording",
         {Problem::Case::singleRecording, 0, 0},
         "Запись одна: для проверки отложится её конец. Надёжнее, когда записей несколько."},
        {"one name that is not text",
         {Problem::Case::invalidNames, 1, 0},
         "1 файл с текстом не войдёт в обучение: имя файла не читается как текст (кодировка не UTF-8). "
         "Переименуйте этот файл."},
        {"several names that are not text",
         {Problem::Case::invalidNames, 3, 0},
         "3 файла с текстом не войдут в обучение: имена файлов не читаются как текст (кодировка не UTF-8). "
         "Переименуйте эти файлы."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::describe(c.problem), c.sentence);
    }
}

TEST(Texts, DatasetErrors) {
    struct Case {
        const char* name;
        DatasetError error;
        std::string sentence;
    };
    // Some arguments never reach the sentence: the folder of noInput, the English detail of
    // tooLittleData and the count of checkRepeatsTraining. unusableCheckFolder uses its count with
    // plural forms (1 фрагмент, 3 фрагмента, 5 фрагментов). A count of zero gets a different
    // sentence about the folder itself.
    const Case cases[] = {
        {"no input, its folder not shown", DatasetError::noInput("/home/user/Записи"),
         "Не найдено ни одной записи с текстом: рядом с каждым аудиофайлом должен лежать файл с тем же именем (.txt, "
         ".srt или .vtt), или в папке должен быть текстовый файл, где текст каждой записи стоит под именем её "
         "аудиофайла, как в «Текст.txt» из Orvelin."},
        {"needs timestamps", DatasetError::needsTimestamps("Встреча 3.m4a"),
         "«Встреча 3.m4a» длиннее 30 секунд, а текст к нему без разметки времени. Его можно выровнять только с "
         "исходной моделью: проверьте папку ресурсов в настройках."},
        {"too little data, its detail not shown", DatasetError::tooLittleData("12 training clips, at least 50 needed"),
         "Записей не хватает, чтобы обучить модель и проверить её: часть отходит на проверку, часть отсеивается при "
         "нарезке. Добавьте записей и запустите снова."},
        {"check folder with 1 clip", DatasetError::unusableCheckFolder(1),
         "Записи для проверки дали только 1 фрагмент, а нужно хотя бы 10."},
        {"check folder with 3 clips", DatasetError::unusableCheckFolder(3),
         "Записи для проверки дали только 3 фрагмента, а нужно хотя бы 10."},
        {"check folder with 5 clips", DatasetError::unusableCheckFolder(5),
         "Записи для проверки дали только 5 фрагментов, а нужно хотя бы 10."},
        {"check folder with nothing", DatasetError::unusableCheckFolder(0),
         "В папке «Записи для проверки» не нашлось записей с текстом, или она недоступна."},
        {"check repeats training", DatasetError::checkRepeatsTraining(12),
         "Записи для проверки повторяют обучающие: без этих записей и заметок, из которых они взяты, обучающих не "
         "хватает. Выберите в папке для проверки другие записи."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::describe(c.error), c.sentence);
    }
}

TEST(Texts, PackageErrorsGetOneSentence) {
    using ClientFineTune::ModelPackage::PackageError;
    // Every PackageError kind, the disk-full one included, maps to the same sentence; its
    // technical what() only labels the trace.
    for (const PackageError& error :
         {PackageError::emptyFile("AudioEncoder.mlmodelc/weights/weight.bin"), PackageError::link("/runs/a/runtime/x"),
          PackageError::unreadable("/runs/a/runtime/y"), PackageError::incomplete("MelSpectrogram.mlmodelc"),
          PackageError::unwritable("No space left on device")}) {
        SCOPED_TRACE(error.what());
        EXPECT_EQ(Texts::describe(error),
                  "Не удалось собрать файл модели для Orvelin. Проверьте, хватает ли места на диске, и попробуйте "
                  "снова.");
    }
}

TEST(Texts, ArchiveErrorsSpeakForThemselves) {
    using ClientFineTune::InputArchive::UnpackError;
    // An UnpackError's what() is already the user sentence, so describe returns it unchanged.
    for (const UnpackError& error : {UnpackError::unsupportedEntry("../../etc/passwd"), UnpackError::tooLarge(),
                                     UnpackError::notEnoughSpace(), UnpackError::damaged()}) {
        SCOPED_TRACE(error.what());
        EXPECT_EQ(Texts::describe(error), error.what());
    }
    // One text is pinned literally, so a change to what() also shows up as a failure here.
    EXPECT_EQ(Texts::describe(UnpackError::damaged()),
              "Архив повреждён или передан не до конца. Выгрузите записи из Orvelin ещё раз.");
}

TEST(Texts, FileErrorsOtherErrorsAndTheFallback) {
    namespace fs = std::filesystem;
    const TempFolder folder("texts");
    const std::string unreadable = "Не удалось прочитать или записать файл";
    const std::string generic = "Что-то пошло не так. Техническое описание: ";
    struct Case {
        const char* name;
        std::function<void()> thrower;
        std::string sentence;
    };
    // The rules run in this order. A disk-full code, ENOSPC or EDQUOT, gives noSpace. A
    // filesystem_error or Platform::FileError gives the unreadable sentence, with ": path" when
    // the error has one. A stream failure counts as a file error without a path. Russian
    // descriptions are shown as they are. Any other description goes after the generic prefix. A
    // thrown non-exception is described as "unknown error".
    const Case cases[] = {
        {"file system error with a path",
         [] { throw fs::filesystem_error("remove", "/runs/a", std::make_error_code(std::errc::permission_denied)); },
         unreadable + ": /runs/a."},
        {"file system error, disk full",
         [] { throw fs::filesystem_error("copy", "/runs/a", std::make_error_code(std::errc::no_space_on_device)); },
         noSpace},
        {"file system error, quota",
         [] { throw fs::filesystem_error("write", "/runs/a", std::error_code(EDQUOT, std::system_category())); },
         noSpace},
        {"file system error without a path",
         [] { throw fs::filesystem_error("current", std::make_error_code(std::errc::io_error)); }, unreadable + "."},
        {"real listing of a missing folder", [&] { fs::directory_iterator(folder / "missing"); },
         unreadable + ": " + (folder / "missing").string() + "."},
        {"platform file error from a real read", [&] { Platform::Files::read(folder / "missing.json"); },
         unreadable + ": " + (folder / "missing.json").string() + "."},
        {"platform file error without details", [] { throw Platform::FileError("Could not read the file."); },
         unreadable + "."},
        {"platform file error, disk full",
         [] {
             throw Platform::FileError("Could not write", "/runs/a/report.json",
                                       std::make_error_code(std::errc::no_space_on_device));
         },
         noSpace},
        {"stream failure", [] { throw std::ios_base::failure("short read"); }, unreadable + "."},
        {"bare system error of a full disk",
         [] { throw std::system_error(std::make_error_code(std::errc::no_space_on_device), "write"); }, noSpace},
        {"system error of another kind",
         [] { throw std::system_error(std::make_error_code(std::future_errc::no_state), "result"); },
         generic + "result: No associated state"},
        {"russian description shown as it is",
         [] { throw FineTuneData::DataStore::Problem::unknownFile("x.orvelindata"); },
         FineTuneData::DataStore::Problem::unknownFile("x.orvelindata").what()},
        {"missing resources shown as they are",
         [] { throw FineTuneData::FineTuneResources::Problem::missing("набор ресурсов", "/pack/mix.jsonl"); },
         FineTuneData::FineTuneResources::Problem::missing("набор ресурсов", "/pack/mix.jsonl").what()},
        {"english description behind the generic sentence",
         [] { throw Platform::JsonError("configuration.json: \"work\" is missing."); },
         generic + "configuration.json: \"work\" is missing."},
        {"invalid UTF-8 in a description is replaced", [] { throw std::runtime_error("bad \xFF byte"); },
         generic + "bad \xEF\xBF\xBD byte"},
        {"not a std::exception", [] { throw 42; }, generic + "unknown error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(describeThrown(c.thrower), c.sentence);
    }
}

TEST(Texts, ChoiceTitlesAndDetails) {
    using Goal = RunPreferences::Goal;
    using Numbers = RunPreferences::Numbers;
    using Length = RunPreferences::Length;
    using Proof = RunPreferences::Proof;
    // Each choice enum has a title overload, and Goal, Numbers and Proof also have detail
    // overloads; Length is checked by title only.
    EXPECT_EQ(Texts::title(Goal::ownVoice), "Только мой голос");
    EXPECT_EQ(Texts::title(Goal::balanced), "Баланс");
    EXPECT_EQ(Texts::title(Goal::careful), "Осторожно");
    EXPECT_EQ(Texts::detail(Goal::ownVoice),
              "Лучше всего на ваших записях. Речь других людей может распознаваться заметно хуже — не подходит, если "
              "вы записываете встречи, звонки или устройством пользуется кто-то ещё.");
    EXPECT_EQ(Texts::detail(Goal::balanced),
              "Подстраивается под ваш голос и лексику, а распознавание другой речи почти не меняется.");
    EXPECT_EQ(Texts::detail(Goal::careful),
              "Меньший выигрыш на ваших записях, зато распознавание другой речи остаётся таким же, как было.");
    EXPECT_EQ(Texts::title(Numbers::keepModel), "Как пишет модель");
    EXPECT_EQ(Texts::title(Numbers::learnClient), "Как в моих текстах");
    EXPECT_EQ(Texts::detail(Numbers::keepModel),
              "Числа в ваших текстах не учитываются при обучении: модель пишет их как раньше.");
    EXPECT_EQ(Texts::detail(Numbers::learnClient),
              "Модель учится писать числа так, как они записаны у вас (например, «2026», а не «две тысячи двадцать "
              "шесть»). Выбирайте, если ваши тексты везде пишут числа одинаково.");
    EXPECT_EQ(Texts::title(Length::quick), "Быстро");
    EXPECT_EQ(Texts::title(Length::standard), "Стандарт");
    EXPECT_EQ(Texts::title(Length::thorough), "Тщательно");
    EXPECT_EQ(Texts::title(Proof::strict), "Только доказанный выигрыш");
    EXPECT_EQ(Texts::title(Proof::lenient), "Любой выигрыш");
    EXPECT_EQ(Texts::detail(Proof::strict),
              "Модель принимается, только если выигрыш на ваших записях надёжно подтверждён.");
    EXPECT_EQ(Texts::detail(Proof::lenient),
              "Для тех, у кого записей меньше 5 часов: принимается любая модель, которая на проверке оказалась лучше. "
              "Есть риск, что на деле она не лучше исходной.");
}

TEST(Texts, StageTitles) {
    using ClientFineTune::PipelineStage;
    std::vector<std::string> titles;
    // Iterating allStages in order also fixes the order and the count of stages, five here.
    for (const PipelineStage stage : ClientFineTune::allStages) {
        titles.push_back(Texts::title(stage));
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Подготовка записей", "Обучение", "Сборка модели", "Проверка", "Итог"}));
}

TEST(Texts, TranscriptLabels) {
    using Transcript = SourceRecording::Transcript;
    // Wrapping in std::optional selects the transcript overload; an empty optional is described as
    // "нет текста".
    EXPECT_EQ(Texts::describe(std::optional(Transcript::subtitles)), "субтитры");
    EXPECT_EQ(Texts::describe(std::optional(Transcript::text)), "текст");
    EXPECT_EQ(Texts::describe(std::optional(Transcript::longText)), "текст, будет выровнен");
    EXPECT_EQ(Texts::describe(std::optional(Transcript::manifest)), "манифест");
    EXPECT_EQ(Texts::describe(std::optional<Transcript>()), "нет текста");
}
