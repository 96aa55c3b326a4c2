/*
 * Formats a report's numbers with fmt into the result screen's data sentence and grid rows; fmt
 * writes a point as the decimal separator whatever the locale. Each row has four cells: a label,
 * the base value, the candidate value and the change.
 */
#include "OrvelinFineTune/Screens/ResultNumbers.hpp"

#include <fmt/format.h>

#include <optional>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::ResultNumbers {

namespace {

// Error rates get two decimals, and the difference gets a sign and its interval: difference -1.5,
// low -2.25 and high -0.75 give "-1.50 (-2.25…-0.75)". The clip count goes into the label.
Row comparisonRow(const char* label, const FineTuneData::PairedComparison& comparison) {
    return {fmt::format("{} ({})", label, comparison.clips), fmt::format("{:.2f}%", comparison.baseWER),
            fmt::format("{:.2f}%", comparison.candidateWER),
            fmt::format("{:+.2f} ({:+.2f}…{:+.2f})", comparison.difference, comparison.low, comparison.high)};
}

// The change is worked out here as candidate minus base, at one decimal: a base of 4.0 and a
// candidate of 2.5 give "-1.5".
Row ratesRow(std::string label, double base, double candidate) {
    return {std::move(label), fmt::format("{:.1f}%", base), fmt::format("{:.1f}%", candidate),
            fmt::format("{:+.1f}", candidate - base)};
}

}  // namespace

std::string dataLine(const FineTuneData::ClientDataset::Summary& data) {
    return fmt::format("Обучение: {} {}, {}; проверка: {} ваших записей.", data.recordings,
                       Texts::plural(data.recordings, "запись", "записи", "записей"), Texts::amount(data.trainHours),
                       Texts::amount(data.heldOutHours));
}

std::vector<Row> rows(const FineTuneData::Verdict& verdict) {
    std::vector<Row> result{{"Слова с ошибкой", "Исходная", "Дообученная", "Разница (95%)"}};
    // The pointers to the optionals fix the row order (client without numbers, client with all,
    // general speech), and absent comparisons are skipped.
    const std::pair<const char*, const std::optional<FineTuneData::PairedComparison>*> comparisons[] = {
        {"Ваши записи, без чисел", &verdict.client},
        {"Ваши записи, все", &verdict.clientAll},
        {"Общая речь", &verdict.guardSet},
    };
    for (const auto& [label, comparison] : comparisons) {
        if (*comparison) {
            result.push_back(comparisonRow(label, **comparison));
        }
    }
    if (verdict.silence) {
        result.push_back(ratesRow(fmt::format("Текст на тишине и шуме ({})", verdict.silence->clips),
                                  verdict.silence->base, verdict.silence->candidate));
    }
    result.push_back(ratesRow("Короткие фразы без текста", verdict.droppedBase, verdict.droppedCandidate));
    return result;
}

}  // namespace OrvelinFineTune::ResultNumbers
