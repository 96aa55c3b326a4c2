// The sentences for what a survey found wrong with the chosen recordings.
#include <fmt/format.h>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::Texts {
namespace {

// The count and the noun agree in form: 1 gives «1 файл», 3 gives «3 файла», 12 gives «12 файлов».
std::string files(std::int64_t count) { return fmt::format("{} {}", count, plural(count, "файл", "файла", "файлов")); }

}  // namespace

// Each case builds one sentence from the problem's count or hours. A case outside the listed ones
// gets an empty string.
std::string describe(const FineTuneData::InputSurvey::Problem& problem) {
    using Case = FineTuneData::InputSurvey::Problem::Case;
    switch (problem.problemCase) {
        case Case::nothingReadable:
            return "Ни одну запись с текстом не удалось прочитать как аудио (" + files(problem.count) +
                   "). Видео WebM и MKV не читаются: переведите их в m4a или mp4, или скачайте звук с yt-dlp -x "
                   "--audio-format m4a.";
        case Case::tooLittleData:
            // The minimum is written through `amount`, so a third of an hour is rounded to whole
            // minutes. round(1/3 × 60) = 20, shown as «20 мин».
            return "Записей слишком мало (" + amount(problem.hours) + "): нужно хотя бы " + amount(1.0 / 3) +
                   " с текстом.";
        case Case::littleData:
            return "Записей немного (" + amount(problem.hours) +
                   "): модель, скорее всего, станет лучше, но строго проверить это на таком объёме трудно. Поэтому "
                   "для этих записей сначала выбран «Любой выигрыш» (его можно сменить в «Дополнительно»). "
                   "Надёжная проверка — от 5 часов.";
        case Case::withoutTranscript:
            // The verb agrees with the count too. Its few and many forms are the same word, so
            // only a count in the "one" form (such as 1 or 21) takes the singular.
            return files(problem.count) + " без текста " +
                   plural(problem.count, "не войдёт", "не войдут", "не войдут") + " в обучение.";
        case Case::unreadable:
            return files(problem.count) +
                   " не удалось прочитать как аудио. Видео WebM и MKV не читаются: переведите их в m4a или mp4.";
        case Case::nothingUsable:
            return "Не найдено ни одной записи с текстом. Рядом с каждым аудиофайлом должен лежать файл с тем же "
                   "именем (.txt, .srt или .vtt), или в папке должен быть текстовый файл, где текст каждой записи "
                   "стоит под именем её аудиофайла, как в «Текст.txt» из Orvelin.";
        case Case::singleRecording:
            return "Запись одна: для проверки отложится её конец. Надёжнее, когда записей несколько.";
        // Three plurals agree with the same count: the verb, the file-name phrase and the pronoun.
        // For 1 all take the singular; for 2 and for 11 alike all take the plural.
        case Case::invalidNames:
            return files(problem.count) + " с текстом " +
                   plural(problem.count, "не войдёт", "не войдут", "не войдут") + " в обучение: " +
                   plural(problem.count, "имя файла не читается", "имена файлов не читаются",
                          "имена файлов не читаются") +
                   " как текст (кодировка не UTF-8). Переименуйте " +
                   plural(problem.count, "этот файл", "эти файлы", "эти файлы") + ".";
    }
    return {};
}

}  // namespace OrvelinFineTune::Texts
