/*
 * Formats the texts of a model package: Russian duration and summary sentences, and a version and
 * short date taken from local time. It also gives a UTC internet timestamp and numbers cut to two
 * decimals or to the shortest decimal form of a float. The local-time helpers share localParts for
 * the conversion.
 */
#include <fmt/format.h>

#include <ClientFineTune/PackageTexts.hpp>
#include <Platform/Numbers.hpp>
#include <charconv>
#include <cmath>
#include <ctime>

namespace ClientFineTune::PackageTexts {
namespace {

std::tm localParts(Clock::time_point time) {
    const std::time_t seconds = Clock::to_time_t(time);
    std::tm parts{};
    localtime_r(&seconds, &parts);
    return parts;
}

}  // namespace

std::string hoursText(double hours) {
    if (hours < 1) {
        // Under an hour, the text shows minutes and never fewer than one: 0.004 h rounds to 0 and
        // is raised to 1, and 0.5 h gives "30 мин".
        const long minutes = std::max(std::lround(hours * 60), 1L);
        return fmt::format("{} мин", minutes);
    }
    // Within 0.05 of a whole number, no decimals are shown: 1.97 gives "2 ч", while 2.3 gives "2.3
    // ч".
    if (std::abs(hours - std::round(hours)) < 0.05) {
        return fmt::format("{:.0f} ч", hours);
    }
    return fmt::format("{:.1f} ч", hours);
}

std::string summarySentence(Clock::time_point trainedAt, double trainHours,
                            const std::optional<FineTuneData::PairedComparison>& judgedClient) {
    std::string sentence = "Дообучена " + shortDate(trainedAt) + " на " + hoursText(trainHours) + " ваших записей";
    if (judgedClient) {
        sentence += fmt::format(": ошибок в словах на них {:.1f}% вместо {:.1f}%", judgedClient->candidateWER,
                                judgedClient->baseWER);
    }
    return sentence + ".";
}

std::string version(Clock::time_point trainedAt) {
    const std::tm parts = localParts(trainedAt);
    return fmt::format("{:04}.{:02}.{:02}-{:02}{:02}", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min);
}

std::string shortDate(Clock::time_point trainedAt) {
    const std::tm parts = localParts(trainedAt);
    // The year keeps only its last two digits through % 100, after the same +1900 and +1
    // corrections for year and month.
    return fmt::format("{:02}.{:02}.{:02}", parts.tm_mday, parts.tm_mon + 1, (parts.tm_year + 1900) % 100);
}

std::string internetDateTime(Clock::time_point time) {
    // The time is floored to whole seconds, so the text never rounds up into the next second;
    // gmtime_r gives UTC, which the trailing Z marks.
    const std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
    std::tm parts{};
    gmtime_r(&seconds, &parts);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                       parts.tm_hour, parts.tm_min, parts.tm_sec);
}

double twoDecimals(double value) {
    // Round-trips the value through two-decimal text, so the stored double matches what that text
    // shows: 0.12345 becomes 0.12. Text that cannot be parsed gives 0.
    return Platform::Numbers::parseDouble(Platform::Numbers::fixed(value, 2)).value_or(0);
}

double shortestDecimal(float value) {
    char text[32];
    // to_chars without a precision writes the shortest text that reads back to the same float, so
    // 0.1f becomes the double 0.1 instead of 0.100000001490116.
    const auto written = std::to_chars(std::begin(text), std::end(text), value);
    return Platform::Numbers::parseDouble(std::string_view(text, written.ptr - text)).value_or(0);
}

}  // namespace ClientFineTune::PackageTexts
