// What a verdict found, as the result screen lists it.
#include <fmt/format.h>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::Texts {
namespace {

using FineTuneData::PairedComparison;
using FineTuneData::Verdict;

// A difference that is not below zero, NaN included, means no gain, and the finding fails.
// Otherwise the reduction is relative to the base rate: base 10% and candidate 8% give (10 − 8) ×
// 100 / 10 = 20%, and a base of zero gives 0. The gain is proven when `high` is below zero. It
// passes when it is proven or when the rules do not require a significant gain.
Finding client(const PairedComparison& judged, const Verdict::Rules& rules) {
    if (!(judged.difference < 0)) {
        return {false, fmt::format("Ваши записи: выигрыша нет ({:.1f}% → {:.1f}% слов с ошибкой).", judged.baseWER,
                                   judged.candidateWER)};
    }
    const double reduction = judged.baseWER > 0 ? (judged.baseWER - judged.candidateWER) * 100 / judged.baseWER : 0.0;
    std::string text = fmt::format("Ваши записи: ошибок меньше на {:.0f}% ({:.1f}% → {:.1f}% слов с ошибкой).",
                                   reduction, judged.baseWER, judged.candidateWER);
    const bool proven = judged.high < 0;
    if (!proven) {
        text += " Выигрыш не подтверждён надёжно: для проверки нужно больше записей.";
    }
    return {proven || !rules.requireSignificantGain, std::move(text)};
}

// Changes within ±0.05 points count as no change, so a value that prints as 0.0 never reads as
// better or worse. A difference of 0.3 gives «хуже на 0.3 пункта».
std::string change(double difference) {
    if (difference > 0.05) {
        return fmt::format("хуже на {:.1f} пункта", difference);
    }
    if (difference < -0.05) {
        return fmt::format("лучше на {:.1f} пункта", -difference);
    }
    return "без изменений";
}

}  // namespace

// Findings come in a fixed order: own recordings, general speech, short phrases, silence. The
// short-phrase finding is added only together with the guard set.
std::vector<Finding> findings(const Verdict& verdict) {
    const Verdict::Rules& rules = verdict.rules;
    std::vector<Finding> found;
    if (const auto& judged = verdict.judgedClient()) {
        found.push_back(client(*judged, rules));
    }
    if (const auto& guard = verdict.guardSet) {
        found.push_back({guard->difference <= rules.maxGuardRise,
                         fmt::format("Общая речь: {:.1f}% → {:.1f}% слов с ошибкой ({}).", guard->baseWER,
                                     guard->candidateWER, change(guard->difference))});
        const double droppedRise = verdict.droppedCandidate - verdict.droppedBase;
        found.push_back({droppedRise <= rules.maxDroppedRise,
                         droppedRise > rules.maxDroppedRise
                             ? fmt::format("Короткие фразы: модель стала их пропускать (без текста {:.1f}% → "
                                           "{:.1f}% фраз).",
                                           verdict.droppedBase, verdict.droppedCandidate)
                             : std::string("Короткие фразы не теряются.")});
    }
    if (const auto& silence = verdict.silence) {
        found.push_back({silence->candidate - silence->base <= rules.maxSilenceRise,
                         fmt::format("Тишина и шум: текст «из ничего» в {:.0f}% → {:.0f}% фрагментов.", silence->base,
                                     silence->candidate)});
    }
    return found;
}

// The headline follows `verdict.accepted` alone, not the findings listed above.
std::string headline(const Verdict& verdict) {
    return verdict.accepted ? "Дообученная модель лучше" : "Лучше оставить исходную модель";
}

}  // namespace OrvelinFineTune::Texts
