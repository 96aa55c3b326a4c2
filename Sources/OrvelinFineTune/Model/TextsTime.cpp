// Counted nouns and times: plural forms, amounts of recording time, run estimates, time left.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "OrvelinFineTune/Model/Texts.hpp"

namespace OrvelinFineTune::Texts {
namespace {

// Whole minutes of a rounded double. Callers pass finite values of sensible size; anything beyond a
// 64-bit count is clamped instead of overflowing the conversion.
std::int64_t whole(double minutes) {
    constexpr double limit = 9.2e18;
    if (std::isnan(minutes)) {
        return 0;
    }
    return static_cast<std::int64_t>(std::clamp(minutes, -limit, limit));
}

}  // namespace

std::string plural(std::int64_t count, std::string_view one, std::string_view few, std::string_view many) {
    const std::int64_t lastTwo = count % 100;
    const std::int64_t last = count % 10;
    if (lastTwo >= 11 && lastTwo <= 14) {
        return std::string(many);
    }
    if (last == 1) {
        return std::string(one);
    }
    if (last >= 2 && last <= 4) {
        return std::string(few);
    }
    return std::string(many);
}

std::string amount(double hours) {
    if (hours < 1) {
        const std::int64_t minutes = std::max<std::int64_t>(whole(std::round(hours * 60)), 1);
        return fmt::format("{} мин", minutes);
    }
    return fmt::format("{:.1f} ч", hours);
}

std::string duration(FineTuneData::RunPreferences::Length length, double hours) {
    const double epochs = FineTuneData::epochs(length);
    const double exact = (hours + hours) + std::max(hours, 0.5) * 2.75 * epochs + 15;
    const std::int64_t minutes = whole(std::round(exact));
    if (minutes > 89) {
        return fmt::format("≈ {:.1f} ч", static_cast<double>(minutes) / 60);
    }
    return fmt::format("≈ {} мин", minutes);
}

std::string remaining(double seconds) {
    const std::int64_t minutes = whole(std::ceil(seconds / 60));
    if (minutes > 59) {
        return fmt::format("осталось ≈ {} ч {:02d} мин", minutes / 60, minutes % 60);
    }
    return fmt::format("осталось ≈ {} мин", minutes);
}

}  // namespace OrvelinFineTune::Texts
