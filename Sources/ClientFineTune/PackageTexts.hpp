// The texts a model package carries about its training: the version and the Russian one-sentence
// summary shown to the client, and the dates and rounded numbers of its provenance record.
// Numbers always use "." as the decimal separator, whatever the process's locale.
#pragma once

#include <FineTuneData/PairedComparison.hpp>
#include <chrono>
#include <optional>
#include <string>

namespace ClientFineTune::PackageTexts {

using Clock = std::chrono::system_clock;

// The amount of training audio: under an hour in whole minutes, at least 1 ("24 мин"); within
// 0.05 of a whole number of hours without decimals ("3 ч"); otherwise with one decimal ("2.9 ч").
std::string hoursText(double hours);

// "Дообучена dd.MM.yy на <hours> ваших записей", then, when the judged client comparison exists,
// ": ошибок в словах на них <tuned>% вместо <base>%", and a full stop. The date is local time.
std::string summarySentence(Clock::time_point trainedAt, double trainHours,
                            const std::optional<FineTuneData::PairedComparison>& judgedClient);

// The package version: the local training time as "yyyy.MM.dd-HHmm".
std::string version(Clock::time_point trainedAt);

// The date as "dd.MM.yy" in local time.
std::string shortDate(Clock::time_point trainedAt);

// An internet date-time in UTC with whole seconds and "Z", e.g. "2026-12-16T09:05:00Z".
std::string internetDateTime(Clock::time_point time);

// The value with the digits of its "%.2f" text, so it serialises without binary noise (2.35).
double twoDecimals(double value);

// A single-precision value through its shortest decimal text, so it serialises with the same
// digits (1e-4f gives 0.0001); 0 when that text does not parse.
double shortestDecimal(float value);

}  // namespace ClientFineTune::PackageTexts
