// The Russian form of the pipeline's English progress statuses.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::Texts {
namespace {

// These statuses are matched whole and exactly. A status that only begins with one of them does
// not match here.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> exactStatuses{{
    {"cutting the recordings into clips", "нарезка записей на фрагменты"},
    {"mixing in general speech and silence", "добавление общей речи и тишины"},
    {"mixing in general speech", "добавление общей речи"},
    {"packing the model", "упаковка модели для Orvelin"},
}};

// Clip-set keys that appear in evaluation statuses, with their Russian names. A key not in this
// table is shown as it stands.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> clipSetNames{{
    {"held-out", "ваши записи"},
    {"silence-test", "тишина и шум"},
    {"guard", "общая речь"},
}};

// The words between spaces; runs of spaces separate like one.
std::vector<std::string_view> words(std::string_view text) {
    // The loop runs while `start` ≤ size so that the last word, which ends at the end of the text
    // rather than at a space, is still taken. An empty text gives no words, and "step  3" gives
    // "step" and "3".
    std::vector<std::string_view> found;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find(' ', start), text.size());
        if (end > start) {
            found.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return found;
}

std::string_view strippedCommas(std::string_view word) {
    while (!word.empty() && word.front() == ',') {
        word.remove_prefix(1);
    }
    while (!word.empty() && word.back() == ',') {
        word.remove_suffix(1);
    }
    return word;
}

// A whole decimal number with an optional sign, as a 64-bit count.
std::optional<std::int64_t> wholeNumber(std::string_view word) {
    // `from_chars` accepts a leading minus but not a plus, so the plus is removed here. "+-5" is
    // refused rather than read as -5.
    if (!word.empty() && word.front() == '+') {
        word.remove_prefix(1);
        if (!word.empty() && word.front() == '-') {
            return std::nullopt;
        }
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    // An empty word, a value beyond the 64-bit range, and trailing characters such as the comma in
    // "40," all give nothing.
    if (word.empty() || error != std::errc() || end != word.data() + word.size()) {
        return std::nullopt;
    }
    return value;
}

// "step 3 of 120, loss 0.512" → "шаг 3 из 120".
std::optional<std::string> trainingStep(std::string_view text) {
    if (!text.starts_with("step")) {
        return std::nullopt;
    }
    // "step 3 of 120, loss 0.512" splits into step, 3, of, "120,", loss, 0.512. The second and
    // fourth words are used, the comma is stripped from 120, and the loss is dropped.
    const auto parts = words(text);
    if (parts.size() < 4) {
        return std::nullopt;
    }
    return fmt::format("шаг {} из {}", parts[1], strippedCommas(parts[3]));
}

// "tuned model, guard: 5 of 40" → "дообученная модель, общая речь: 5 из 40".
std::optional<std::string> evaluationProgress(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || text.find(" model, ") == std::string_view::npos) {
        return std::nullopt;
    }
    // " model, " guarantees a comma with a character after it.
    const std::size_t keyStart = text.find(',') + 2;
    // If the first comma lies beyond the colon there is no key before the colon, so the status is
    // not read as evaluation progress.
    if (keyStart > colon) {
        return std::nullopt;
    }
    const std::string_view key = text.substr(keyStart, colon - keyStart);
    std::string_view setName = key;
    for (const auto& [known, name] : clipSetNames) {
        if (key == known) {
            setName = name;
        }
    }
    // Any status that does not start with "base" is taken to be about the tuned model.
    const std::string_view model = text.starts_with("base") ? "исходная модель" : "дообученная модель";
    std::vector<std::int64_t> numbers;
    for (const auto word : words(text.substr(colon + 1))) {
        if (const auto number = wholeNumber(word)) {
            numbers.push_back(*number);
        }
    }
    // Take "tuned model, guard: 5 of 40": the words after the colon are 5, of and 40. The two
    // whole numbers give «дообученная модель, общая речь: 5 из 40». Any other count of numbers
    // leaves the progress out.
    if (numbers.size() == 2) {
        return fmt::format("{}, {}: {} из {}", model, setName, numbers[0], numbers[1]);
    }
    return fmt::format("{}, {}", model, setName);
}

}  // namespace

// Tries the exact table first, then the training step, then evaluation progress. A status that
// none of them recognises is returned in English unchanged.
std::string status(std::string_view englishStatus) {
    for (const auto& [english, russian] : exactStatuses) {
        if (englishStatus == english) {
            return std::string(russian);
        }
    }
    if (auto step = trainingStep(englishStatus)) {
        return *step;
    }
    if (auto evaluation = evaluationProgress(englishStatus)) {
        return *evaluation;
    }
    return std::string(englishStatus);
}

}  // namespace OrvelinFineTune::Texts
