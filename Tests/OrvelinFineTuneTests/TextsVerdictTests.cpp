/*
 * Tests for Texts::findings, which turns a Verdict into an ordered list of Finding values, each a
 * pair of an ok flag and a Russian sentence. Each finding appears only when its numbers are
 * present in the Verdict. Also tested is Texts::headline, whose title depends only on whether the
 * verdict was accepted. The helpers build comparisons over 50 clips whose difference is candidate
 * minus base, plus 30-clip silence records.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace Texts = OrvelinFineTune::Texts;
using FineTuneData::PairedComparison;
using FineTuneData::Verdict;
using Texts::Finding;

namespace {

// low and high bound the difference, so a gain is proven only when the whole interval lies below
// zero.
PairedComparison comparison(double base, double candidate, double low, double high) {
    return PairedComparison{50, base, candidate, candidate - base, low, high};
}

Verdict::Silence silence(double base, double candidate) {
    Verdict::Silence record;
    record.clips = 30;
    record.base = base;
    record.candidate = candidate;
    return record;
}

// Fills only the client comparison; by default a significant gain is required.
Verdict clientVerdict(const PairedComparison& client, bool requireSignificantGain = true) {
    Verdict verdict;
    verdict.client = client;
    verdict.rules.requireSignificantGain = requireSignificantGain;
    return verdict;
}

// Appended, with its leading space, to a client gain whose interval does not lie wholly below
// zero.
const std::string unproven = " Выигрыш не подтверждён надёжно: для проверки нужно больше записей.";

}  // namespace

TEST(Texts, ClientFindings) {
    struct Case {
        const char* name;
        Verdict verdict;
        Finding finding;
    };
    Verdict judgesDigits;
    judgesDigits.client = comparison(20, 10, -12, -8);
    judgesDigits.clientAll = comparison(20, 25, 1, 9);
    judgesDigits.rules.judgesDigitClips = true;
    Verdict onlyAll;
    onlyAll.clientAll = comparison(10, 5, -6, -4);

    // A zero or positive difference reads as no gain, with ok false. A gain is shown as a relative
    // cut: (20 − 15) / 20 = 25%. An interval ending exactly at 0 is unproven, so it gets the
    // suffix; under the strict rule ok is false, under the lenient rule ok is true. With
    // judgesDigitClips set, clientAll is judged instead of client (20 → 25, no gain). When client
    // is absent, clientAll is used: (10 − 5) / 10 = 50%.
    const Case cases[] = {
        {"difference exactly zero",
         clientVerdict(comparison(12.5, 12.5, -1, 1)),
         {false, "Ваши записи: выигрыша нет (12.5% → 12.5% слов с ошибкой)."}},
        {"worse",
         clientVerdict(comparison(10, 11.04, 0.5, 1.5)),
         {false, "Ваши записи: выигрыша нет (10.0% → 11.0% слов с ошибкой)."}},
        {"proven gain",
         clientVerdict(comparison(20, 15, -7, -3)),
         {true, "Ваши записи: ошибок меньше на 25% (20.0% → 15.0% слов с ошибкой)."}},
        {"gain whose interval ends exactly at 0, strict",
         clientVerdict(comparison(20, 15, -7, 0)),
         {false, "Ваши записи: ошибок меньше на 25% (20.0% → 15.0% слов с ошибкой)." + unproven}},
        {"the same gain, lenient",
         clientVerdict(comparison(20, 15, -7, 0), false),
         {true, "Ваши записи: ошибок меньше на 25% (20.0% → 15.0% слов с ошибкой)." + unproven}},
        {"all clips judged when digits are judged",
         judgesDigits,
         {false, "Ваши записи: выигрыша нет (20.0% → 25.0% слов с ошибкой)."}},
        {"all clips when the comparison without digits is absent",
         onlyAll,
         {true, "Ваши записи: ошибок меньше на 50% (10.0% → 5.0% слов с ошибкой)."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto found = Texts::findings(c.verdict);
        // None of these verdicts sets the other comparisons, so exactly one finding is expected.
        ASSERT_EQ(found.size(), 1U);
        EXPECT_EQ(found[0], c.finding);
    }
}

TEST(Texts, GeneralSpeechAndSilenceFindings) {
    struct Case {
        const char* name;
        double guardDifference;
        double droppedBase;
        double droppedCandidate;
        std::vector<Finding> findings;
    };
    const auto guard = [](double difference, const char* change, bool ok) {
        return Finding{
            ok, "Общая речь: 10.0% → " + fmt::format("{:.1f}", 10 + difference) + "% слов с ошибкой (" + change + ")."};
    };
    const Finding kept{true, "Короткие фразы не теряются."};
    // A difference of exactly ±0.05 counts as no change. Getting worse by 0.5 points is still ok,
    // but 0.6 is not. Dropped phrases going from 1 to 2 still give the "не теряются" finding,
    // while 1 to 2.5 gives a failed finding.
    const Case cases[] = {
        {"exactly +0.05 is no change", 0.05, 1, 1, {guard(0.05, "без изменений", true), kept}},
        {"exactly -0.05 is no change", -0.05, 1, 1, {guard(-0.05, "без изменений", true), kept}},
        {"better", -0.3, 1, 1, {guard(-0.3, "лучше на 0.3 пункта", true), kept}},
        {"worse within the limit", 0.5, 1, 2, {guard(0.5, "хуже на 0.5 пункта", true), kept}},
        {"worse beyond the limit, phrases dropped",
         0.6,
         1,
         2.5,
         {guard(0.6, "хуже на 0.6 пункта", false),
          {false, "Короткие фразы: модель стала их пропускать (без текста 1.0% → 2.5% фраз)."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Verdict verdict;
        // The difference is passed explicitly instead of through the comparison helper.
        verdict.guardSet = PairedComparison{50, 10, 10 + c.guardDifference, c.guardDifference, -1, 1};
        verdict.droppedBase = c.droppedBase;
        verdict.droppedCandidate = c.droppedCandidate;
        EXPECT_EQ(Texts::findings(verdict), c.findings);
    }
}

TEST(Texts, FindingsComeInOrderAndOnlyWithTheirNumbers) {
    Verdict empty;
    // A default Verdict has no numbers, so no finding is produced.
    EXPECT_TRUE(Texts::findings(empty).empty());

    Verdict silenceOnly;
    silenceOnly.silence = silence(3.3, 6);
    // Silence percentages print without decimals, so 3.3 shows as 3%. Here, 3.3 → 6 gives ok
    // false.
    EXPECT_EQ(Texts::findings(silenceOnly),
              std::vector<Finding>({{false, "Тишина и шум: текст «из ничего» в 3% → 6% фрагментов."}}));

    Verdict all = clientVerdict(comparison(20, 15, -7, -3));
    all.guardSet = comparison(10, 10, -1, 1);
    all.silence = silence(4, 6);
    const auto found = Texts::findings(all);
    // Findings come in the order client, general speech, short phrases, silence. The short-phrase
    // finding appears with the general-speech one even though the dropped values are left at their
    // defaults.
    ASSERT_EQ(found.size(), 4U);
    EXPECT_TRUE(found[0].text.starts_with("Ваши записи"));
    EXPECT_TRUE(found[1].text.starts_with("Общая речь"));
    EXPECT_TRUE(found[2].text.starts_with("Короткие фразы"));
    EXPECT_EQ(found[3], (Finding{true, "Тишина и шум: текст «из ничего» в 4% → 6% фрагментов."}));
}

TEST(Texts, Headline) {
    Verdict verdict;
    // A default Verdict is not accepted; setting accepted alone switches the headline.
    EXPECT_EQ(Texts::headline(verdict), "Лучше оставить исходную модель");
    verdict.accepted = true;
    EXPECT_EQ(Texts::headline(verdict), "Дообученная модель лучше");
}
