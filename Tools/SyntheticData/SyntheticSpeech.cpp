/*
 * Builds the seeded Russian sentences that synthetic recordings speak, turns a sentence into
 * samples by running espeak-ng and decoding the WAV file it writes, and splits texts into words.
 * sentence draws from its fixed word lists in a set order, so a SeededRandom in the same state
 * yields the same text. speak writes to one fixed file name in the scratch folder, so each call
 * overwrites the file of the call before it.
 */
#include "SyntheticData/SyntheticSpeech.hpp"

#include <FineTuneData/AudioDecoding.hpp>
#include <Platform/ExternalProgram.hpp>

#include <array>

namespace SyntheticData {
namespace {

// Indexes the list with random.integer(N). The returned reference points into the list, which must
// outlive it; the static arrays in sentence do.
template <std::size_t N>
const std::string& pick(FineTuneData::SeededRandom& random, const std::array<std::string, N>& list) {
    return list[static_cast<std::size_t>(random.integer(static_cast<std::int64_t>(N)))];
}

}  // namespace

std::vector<float> speak(const std::string& sentence, const std::filesystem::path& scratch, int wordsPerMinute,
                         const std::string& voice) {
    // Makes the folder, and any missing parents, so espeak-ng has somewhere to write; an existing
    // folder is left as it is.
    std::filesystem::create_directories(scratch);
    const std::filesystem::path file = scratch / "espeak.wav";
    // The "--" ends espeak-ng's options, so a sentence that starts with "-" is spoken rather than
    // read as an option.
    Platform::runExternalProgram(
        {"espeak-ng", "-v", voice, "-s", std::to_string(wordsPerMinute), "-w", file.string(), "--", sentence});
    return FineTuneData::loadAudio(file);
}

// The draws come in a fixed order: subject, verb, object, the optional hour, then the ending.
// Reordering them or changing a list's size changes the sentence that every seed produces.
std::string sentence(FineTuneData::SeededRandom& random, bool digits) {
    static const std::array<std::string, 12> subjects = {"Мы", "Наша команда", "Клиент", "Врач", "Инженер", "Мама",
                                                         "Сосед", "Учитель", "Бригада", "Редактор", "Водитель", "Я"};
    static const std::array<std::string, 12> verbs = {"обсудили", "проверили", "перенесли", "записали",
                                                      "подготовили", "отправили", "нашли", "закончили",
                                                      "посмотрели", "изменили", "собрали", "открыли"};
    static const std::array<std::string, 12> objects = {"новый проект", "план работы", "старые документы",
                                                        "квартальный отчёт", "результаты анализа", "короткое письмо",
                                                        "список покупок", "график дежурств", "длинную встречу",
                                                        "важный договор", "летний маршрут", "свежие новости"};
    static const std::array<std::string, 10> endings = {"сегодня утром", "после обеда", "на прошлой неделе",
                                                        "вчера вечером", "в понедельник", "без спешки",
                                                        "вместе с коллегами", "ещё раз", "очень быстро",
                                                        "до конца месяца"};
    std::string text = pick(random, subjects) + " " + pick(random, verbs) + " " + pick(random, objects);
    if (digits) {
        // This extra draw comes before the ending's draw, so with digits the ending usually
        // differs from the one the same seed gives without digits.
        text += " в " + std::to_string(1 + random.integer(28)) + " часов";
    }
    return text + " " + pick(random, endings) + ".";
}

// Splits only at ' ', not at tabs or line breaks, and drops empty pieces. For example, " a  b "
// gives {"a", "b"}, because the leading space and the doubled space give end == start.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string::npos ? text.size() : space;
        if (end > start) {
            result.push_back(text.substr(start, end - start));
        }
        // When no space is left, end is text.size(), so start passes the size and the loop stops.
        start = end + 1;
    }
    return result;
}

}  // namespace SyntheticData
