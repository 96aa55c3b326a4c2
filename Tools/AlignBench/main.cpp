// Times the alignment of a long transcript against a long recognition: a 20,000-word Russian text
// against 20,000 timed words in which about one word in twelve was misheard, dropped or inserted.
// Prints the time of each step and the whole call. Usage: align-bench [words]
#include <FineTuneData/Scoring.hpp>
#include <FineTuneData/SeededRandom.hpp>
#include <FineTuneData/TranscriptAligner.hpp>
#include <ToolArguments/ToolArguments.hpp>

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace FineTuneData;

namespace {

// Wall-clock seconds on the steady clock since start.
double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv, {.usage = "usage: align-bench [WORDS]   (default 20000)\n", .mostPositionals = 1});
    const std::int64_t count = arguments.positionalInteger(0, 20000, 1);
    static const std::vector<std::string> vocabulary = {
        "мы",    "сегодня", "обсудим", "новый",  "проект", "который", "начнётся", "весной", "и",
        "будет", "идти",    "до",      "осени",  "Ёлка",   "стоит",   "в",        "углу",   "северо-запад",
        "ветер", "дует",    "сильно",  "пожалуй", "это",   "всё",     "спасибо",  "вопросы"};
    // The fixed seed produces the same transcript and timings on every run, so timings can be
    // compared.
    SeededRandom random(20261109);
    std::string transcript;
    std::vector<TimedWord> words;
    double t = 0.5;
    for (std::int64_t i = 0; i < count; ++i) {
        std::string word = vocabulary[static_cast<std::size_t>(random.integer(static_cast<std::int64_t>(vocabulary.size())))];
        // About one word in nine ends a sentence with a period; of the other words, about one in
        // seven gets a comma.
        const bool sentenceEnd = random.integer(9) == 0;
        transcript += (i == 0 ? "" : " ") + word + (sentenceEnd ? "." : (random.integer(7) == 0 ? "," : ""));
        // Out of 36 fates, 0 mishears the word as "ээ", 1 drops it and 2 inserts "вот" before it.
        // These three make one word in twelve.
        const auto fate = random.integer(36);
        const double length = 0.2 + static_cast<double>(random.integer(30)) / 100;
        if (fate == 0) {
            word = "ээ";
        } else if (fate == 1) {
            // A dropped word stays in the transcript but gets no timed word, and the clock does
            // not advance.
            continue;
        } else if (fate == 2) {
            words.emplace_back("вот", t, t + 0.2);
            t += 0.25;
        }
        // The timed word keeps a sentence's period but never a comma. Its length is 0.2 to 0.49 s.
        words.emplace_back(word + (sentenceEnd ? "." : ""), t, t + length);
        // After a sentence end there is a pause of 0.4 to 0.99 s; otherwise the gap is 0.03 s.
        t += length + (sentenceEnd ? 0.4 + static_cast<double>(random.integer(60)) / 100 : 0.03);
    }

    auto start = std::chrono::steady_clock::now();
    // Tokenizing is timed on its own, so that its cost can be set against the whole align call.
    const auto tokens = TranscriptAligner::tokenize(transcript);
    const double tokenizing = secondsSince(start);

    start = std::chrono::steady_clock::now();
    // The audio length passed is one second past the end of the last timed word.
    const auto result = TranscriptAligner::align(transcript, words, t + 1.0);
    const double aligning = secondsSince(start);

    std::printf("%s\n", fmt::format("transcript words: {}, timed words: {}, audio: {:.0f} s", tokens.words.size(),
                                    words.size(), t)
                            .c_str());
    std::printf("%s\n", fmt::format("tokenizing the transcript alone: {:.3f} s", tokenizing).c_str());
    std::printf("%s\n", fmt::format("align: {:.3f} s, {} clips, {} of {} words kept", aligning, result.clips.size(),
                                    result.keptWords, result.totalWords)
                            .c_str());
    return 0;
}
