/*
 * Tests for the number-formatting helpers in Texts. They cover Russian plural forms, hours of
 * recordings, estimated run length and time remaining. A further test checks that all of them
 * write a decimal point even under a Russian locale, where printf writes a comma.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <locale>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace Texts = OrvelinFineTune::Texts;
using Length = FineTuneData::RunPreferences::Length;

TEST(Texts, PluralForms) {
    struct Case {
        std::int64_t count;
        const char* form;
    };
    // The last two digits from 11 to 14 take the "many" form. Otherwise a last digit of 1 takes
    // the "one" form, 2 to 4 the "few" form, and any other digit the "many" form. Example: 112
    // ends in 12, so "файлов", while 101 gives "файл". Negative counts fall to "файлов".
    const Case cases[] = {
        {0, "файлов"},  {1, "файл"},     {2, "файла"},    {4, "файла"},      {5, "файлов"},
        {11, "файлов"}, {12, "файлов"},  {14, "файлов"},  {21, "файл"},      {22, "файла"},
        {101, "файл"},  {111, "файлов"}, {112, "файлов"}, {1000001, "файл"}, {-1, "файлов"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(Texts::plural(c.count, "файл", "файла", "файлов"), c.form);
    }
}

TEST(Texts, AmountOfRecordings) {
    struct Case {
        double hours;
        const char* text;
    };
    // Below one hour, the value is shown in rounded minutes, at least 1, so 0, 0.005 and -3 all
    // give "1 мин". 0.999 h is 59.94 min, which rounds to "60 мин" and stays in minutes. From one
    // hour up, hours are shown with one decimal, so 10.04 gives "10.0 ч".
    const Case cases[] = {
        {0, "1 мин"}, {0.005, "1 мин"}, {1.0 / 3, "20 мин"}, {0.5, "30 мин"}, {0.999, "60 мин"},
        {1, "1.0 ч"}, {2.5, "2.5 ч"},   {10.04, "10.0 ч"},   {-3, "1 мин"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(Texts::amount(c.hours), c.text);
    }
}

TEST(Texts, DurationOfARun) {
    struct Case {
        const char* name;
        Length length;
        double hours;
        const char* text;
    };
    // Minutes round halves up: 22.5 gives 23 and 37.5 gives 38. Below 90 minutes the estimate is
    // shown in minutes; from 90 on it is shown in hours with one decimal, so 118 min gives "2.0 ч"
    // and 90 min gives "1.5 ч".
    const Case cases[] = {
        {"quick, nothing surveyed counts as half an hour", Length::quick, 0, "≈ 16 мин"},
        {"quick, 0.2 hours", Length::quick, 0.2, "≈ 17 мин"},
        {"standard, 1 hour: 22.5 rounds up", Length::standard, 1, "≈ 23 мин"},
        {"standard, 3 hours: 37.5 rounds up", Length::standard, 3, "≈ 38 мин"},
        {"thorough, 10 hours: 118 minutes", Length::thorough, 10, "≈ 2.0 ч"},
        // 2h + 2.75h + 15 = 89 at h = 74/4.75, 90 just above it.
        {"exactly 89 minutes stays in minutes", Length::quick, 74 / 4.75, "≈ 89 мин"},
        {"90 minutes turns to hours", Length::quick, 75 / 4.75, "≈ 1.5 ч"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::duration(c.length, c.hours), c.text);
    }
}

TEST(Texts, TimeRemaining) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Seconds round up to whole minutes (1 gives 1, 61 gives 2), and negative values show 0. Up to
    // 59 minutes the result is minutes only. 3541 s rounds up to 60 min, shown as "1 ч 00 мин"
    // with two-digit minutes. 7500 s is 125 min, shown as "2 ч 05 мин".
    const Case cases[] = {
        {0, "осталось ≈ 0 мин"},           {1, "осталось ≈ 1 мин"},         {61, "осталось ≈ 2 мин"},
        {3540, "осталось ≈ 59 мин"},       {3541, "осталось ≈ 1 ч 00 мин"}, {7500, "осталось ≈ 2 ч 05 мин"},
        {36000, "осталось ≈ 10 ч 00 мин"}, {-30, "осталось ≈ 0 мин"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        EXPECT_EQ(Texts::remaining(c.seconds), c.text);
    }
}

TEST(Texts, NumbersKeepAPointUnderARussianLocale) {
    // The application object has set the locale from the environment by now; a Russian one writes
    // "2,5" through printf and iostreams.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
        GTEST_SKIP() << "the ru_RU.UTF-8 locale is not generated on this machine";
    }
    // The global C++ locale is switched too, so iostream formatting also uses the Russian decimal
    // comma.
    const std::locale previousGlobal = std::locale::global(std::locale("ru_RU.UTF-8"));
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 2.5);
    // Confirms that printf really writes a comma, so the expectations below prove Texts does not
    // rely on it.
    EXPECT_STREQ(printed, "2,5") << "the locale really is Russian";

    EXPECT_EQ(Texts::amount(2.5), "2.5 ч");
    EXPECT_EQ(Texts::duration(Length::thorough, 10), "≈ 2.0 ч");
    // 1,000,000 s is 16,666.7 min, which rounds up to 16,667, that is 277 h 47 min.
    EXPECT_EQ(Texts::remaining(1000000), "осталось ≈ 277 ч 47 мин");
    FineTuneData::Verdict verdict;
    // Fields are {clips, base, candidate, difference, low, high}. The exact binary values 12.25
    // and 12.75 print as 12.2 and 12.8, and the 0.5 difference reads as "хуже".
    verdict.guardSet = FineTuneData::PairedComparison{100, 12.25, 12.75, 0.5, -0.1, 1.1};
    EXPECT_EQ(Texts::findings(verdict).at(0).text, "Общая речь: 12.2% → 12.8% слов с ошибкой (хуже на 0.5 пункта).");

    // Restores both locales so later tests see the original ones.
    std::locale::global(previousGlobal);
    std::setlocale(LC_ALL, previous.c_str());
}
