/*
 * Tests for Texts::status, which turns English progress lines into Russian. Fixed phrases are
 * translated only when they match exactly, including letter case. "step N of M" lines are cut down
 * to the step counts. "<base|tuned> model, <set>: A of B" lines get their model and set names
 * translated. Any other line passes through unchanged. A second test feeds random text built from
 * the same pieces to check that status never throws.
 */
#include <gtest/gtest.h>

#include <random>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace Texts = OrvelinFineTune::Texts;

TEST(Texts, ProgressStatus) {
    struct Case {
        const char* name;
        const char* status;
        const char* shown;
    };
    // Step lines need at least four words, with runs of spaces and commas acting as separators,
    // and words after the counts are dropped. Model lines need ", " and then a colon, with the
    // colon after the comma and a non-empty gap between them. The keys held-out, silence-test and
    // guard are translated; any other key, even an empty one, is shown as it is. Counts are shown
    // only when exactly two numbers parse ("+1" is printed as "1"). Otherwise only the translated
    // prefix remains, as it does for an overlong number.
    const Case cases[] = {
        {"clips", "cutting the recordings into clips", "нарезка записей на фрагменты"},
        {"mixes with silence", "mixing in general speech and silence", "добавление общей речи и тишины"},
        {"mixes", "mixing in general speech", "добавление общей речи"},
        {"packing", "packing the model", "упаковка модели для Orvelin"},
        {"packing in other capitals", "Packing the model", "Packing the model"},
        {"training step", "step 3 of 120, loss 0.512", "шаг 3 из 120"},
        {"training step with extra spaces", "step  3   of 120,,", "шаг 3 из 120"},
        {"step with too few words", "step 3 of", "step 3 of"},
        {"base on held-out", "base model, held-out: 0 of 12", "исходная модель, ваши записи: 0 из 12"},
        {"tuned on silence", "tuned model, silence-test: 7 of 30", "дообученная модель, тишина и шум: 7 из 30"},
        {"tuned on guard", "tuned model, guard: 5 of 40", "дообученная модель, общая речь: 5 из 40"},
        {"unknown set shows its key", "base model, extra: 1 of 2", "исходная модель, extra: 1 из 2"},
        {"signed numbers", "base model, guard: +1 of -2", "исходная модель, общая речь: 1 из -2"},
        {"no two numbers", "base model, guard: warming up", "исходная модель, общая речь"},
        {"three numbers", "base model, guard: 1 2 3", "исходная модель, общая речь"},
        {"number too large for a count", "base model, guard: 1 of 99999999999999999999", "исходная модель, общая речь"},
        {"no colon", "base model, guard 1 of 2", "base model, guard 1 of 2"},
        {"colon without model", "loading: 1 of 2", "loading: 1 of 2"},
        {"colon before the comma", "a: base model, guard", "a: base model, guard"},
        {"colon right after the comma", "base model,: 1 of 2", "base model,: 1 of 2"},
        {"empty key", "base model, : 1 of 2", "исходная модель, : 1 из 2"},
        {"english line unchanged", "exporting the base model", "exporting the base model"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::status(c.status), c.shown);
    }
}

TEST(Texts, ProgressStatusNeverFailsOnAnyText) {
    // Texts made of the pieces the rules look for, in random order and length, plus random bytes.
    const std::vector<std::string> pieces = {"step",     " ",    ",",    ":", " model, ", "base",
                                             "tuned",    "of",   "12",   "-", "+",        "guard",
                                             "held-out", "\xFF", "\xD0", "ё", ", ",       "9999999999999999999"};
    // A fixed seed keeps runs reproducible, and SCOPED_TRACE prints any text that made status
    // throw.
    std::mt19937 random(20261109);
    for (int i = 0; i < 10000; ++i) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int j = 0; j < length; ++j) {
            if (random() % 5 == 0) {
                // About one draw in five adds a raw byte, reaching byte values no piece contains.
                text += static_cast<char>(random() % 256);
            } else {
                text += pieces[random() % pieces.size()];
            }
        }
        SCOPED_TRACE(text);
        EXPECT_NO_THROW(Texts::status(text));
    }
}
