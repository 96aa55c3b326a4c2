// Every Russian text the application builds from values: counted nouns, amounts of recording time,
// the estimated and remaining time of a run, the Russian form of the pipeline's progress statuses,
// the findings and headline of a verdict, the titles and explanations of the run choices and
// stages, the labels of transcript kinds, and the sentence for every survey problem and error.
//
// Numbers are written without the user's locale: a point before decimals, no digit grouping, so a
// Russian locale still reads "2.5 ч". The functions keep no state, never throw and may be called
// from any thread.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ClientFineTune/PipelineStage.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "FineTuneData/RunPreferences.hpp"
#include "FineTuneData/SourceRecording.hpp"
#include "FineTuneData/Verdict.hpp"

namespace OrvelinFineTune::Texts {

// One check of a verdict as the result screen lists it.
struct Finding {
    bool ok = false;  // the check passed
    std::string text;

    bool operator==(const Finding&) const = default;
};

// The form of a noun that goes with `count`: `many` when it ends in 11 to 14, `one` when it ends in
// 1, `few` when it ends in 2 to 4, `many` otherwise ("1 файл", "3 файла", "11 файлов").
std::string plural(std::int64_t count, std::string_view one, std::string_view few, std::string_view many);

// Hours of recordings: under an hour in whole minutes, at least 1 ("20 мин"), else "2.5 ч".
std::string amount(double hours);

// The estimated time of a run of this length over this many hours of recordings ("≈ 23 мин",
// "≈ 2.0 ч" from 90 minutes on).
std::string duration(FineTuneData::RunPreferences::Length length, double hours);

// Seconds left, rounded up to minutes: "осталось ≈ 2 мин", "осталось ≈ 1 ч 05 мин".
std::string remaining(double seconds);

// The Russian form of an English progress status of the pipeline; a status it does not know comes
// back unchanged.
std::string status(std::string_view englishStatus);

// The checks of a verdict in a fixed order (client recordings, general speech, short phrases,
// silence and noise), each only when the verdict has its numbers.
std::vector<Finding> findings(const FineTuneData::Verdict& verdict);

// "Дообученная модель лучше" or "Лучше оставить исходную модель".
std::string headline(const FineTuneData::Verdict& verdict);

// What blocks or weakens a run, as one or two sentences.
std::string describe(const FineTuneData::InputSurvey::Problem& problem);

// A short label of a recording's kind of text; "нет текста" without one.
std::string describe(std::optional<FineTuneData::SourceRecording::Transcript> transcript);

// The sentence the user sees for an error: the known errors of the data, package, archive and
// file operations get fixed Russian sentences, an error that already speaks Russian is shown as it
// is, and anything else gets a generic sentence followed by its own (English) description.
std::string describe(const std::exception& error);
// The same for any thrown value; one that is not a std::exception gets the generic sentence.
std::string describe(const std::exception_ptr& error);

std::string title(FineTuneData::RunPreferences::Goal goal);
std::string title(FineTuneData::RunPreferences::Numbers numbers);
std::string title(FineTuneData::RunPreferences::Length length);
std::string title(FineTuneData::RunPreferences::Proof proof);
std::string title(ClientFineTune::PipelineStage stage);

std::string detail(FineTuneData::RunPreferences::Goal goal);
std::string detail(FineTuneData::RunPreferences::Numbers numbers);
std::string detail(FineTuneData::RunPreferences::Proof proof);

}  // namespace OrvelinFineTune::Texts
