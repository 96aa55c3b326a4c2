// The texts of the result screen that are built from a report's numbers: the sentence about the
// data a run used and the cells of the "Цифры" grid. Numbers are written with a point whatever the
// locale; changes carry an explicit sign ("+0.40", "-1.50 (-2.25…-0.75)").
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/Verdict.hpp"

namespace OrvelinFineTune::ResultNumbers {

inline constexpr std::size_t columns = 4;
using Row = std::array<std::string, columns>;

// "Обучение: 12 записей, 1.5 ч; проверка: 20 мин ваших записей."
std::string dataLine(const FineTuneData::ClientDataset::Summary& data);

// The grid, header first: one row per client or general-speech comparison the verdict holds, the
// silence row when it has one, and always the short-phrases row.
std::vector<Row> rows(const FineTuneData::Verdict& verdict);

}  // namespace OrvelinFineTune::ResultNumbers
