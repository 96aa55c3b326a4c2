/*
 * Reads a command line in two passes. The first looks only for --help or -h, so help wins even on
 * a line that would otherwise be refused. The second sorts each argument into flags, option values
 * and positionals, then checks the positional count. The typed readers all go through text, which
 * takes an option's last value, and report bad text through refuse, which prints the problem and
 * ends the process with status 2, so callers never receive an error value.
 */
#include "ToolArguments/ToolArguments.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "Platform/Numbers.hpp"

namespace ToolArguments {

namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

// program_ is argv[0]'s file name, used to start refusal messages; it is empty when argc is 0.
Arguments::Arguments(int argc, char** argv, Syntax syntax)
    : syntax_(std::move(syntax)),
      program_(argc > 0 ? std::filesystem::path(argv[0]).filename().string() : std::string()) {
    // Scanning for help first means the usage prints with status 0 even when other arguments would
    // be refused.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(syntax_.usage.c_str(), stdout);
            std::exit(0);
        }
    }
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Flags are checked before value options, so a name listed in both is treated as a flag.
        if (contains(syntax_.flags, argument)) {
            flagsGiven_.push_back(argument);
        } else if (contains(syntax_.valueOptions, argument)) {
            if (i + 1 >= argc) {
                refuse(fmt::format("The option {} needs a value.", argument));
            }
            // The next argument is taken as the value even when it starts with "-": in "--voices
            // --x", "--x" becomes the value. ++i skips it in the loop.
            values_.emplace_back(argument, argv[++i]);
        } else if (argument.starts_with("-")) {
            refuse(fmt::format("The option {} is not known.", argument));
        } else {
            positionals_.push_back(argument);
        }
    }
    if (positionals_.size() < syntax_.fewestPositionals) {
        refuse(positionals_.empty() ? "Arguments are missing." : "Too few arguments.");
    }
    if (positionals_.size() > syntax_.mostPositionals) {
        // Names the first argument past the limit. With mostPositionals 2 and three given, that is
        // the third.
        refuse(fmt::format("Unexpected argument \"{}\".", positionals_[syntax_.mostPositionals]));
    }
}

// True for a flag, or for a value option that was given a value.
bool Arguments::given(std::string_view option) const { return contains(flagsGiven_, option) || text(option); }

std::optional<std::string> Arguments::text(std::string_view option) const {
    // Searching from the back makes the last repeat of an option win.
    const auto last = std::find_if(values_.rbegin(), values_.rend(), [&](const auto& v) { return v.first == option; });
    if (last == values_.rend()) {
        return std::nullopt;
    }
    return last->second;
}

std::int64_t Arguments::integer(std::string_view option, std::int64_t fallback, std::int64_t least,
                                std::int64_t most) const {
    const auto value = text(option);
    // The label becomes, for example, "The value of --steps must be a whole number of 1 or more".
    return value ? wholeNumber(fmt::format("The value of {}", option), *value, least, most) : fallback;
}

std::optional<double> Arguments::positiveNumber(std::string_view option) const {
    const auto value = text(option);
    if (!value) {
        return std::nullopt;
    }
    const auto number = Platform::Numbers::parseDouble(*value);
    // The negated test refuses NaN as well as zero and negative values.
    if (!number || !(*number > 0)) {
        refuse(fmt::format("The value of {} must be a number above 0, such as 2.5; \"{}\" is not.", option, *value));
    }
    return number;
}

std::string Arguments::choice(std::string_view option, std::string_view fallback,
                              std::initializer_list<std::string_view> choices) const {
    const auto value = text(option);
    if (!value) {
        return std::string(fallback);
    }
    if (std::find(choices.begin(), choices.end(), *value) == choices.end()) {
        refuse(
            fmt::format("The value of {} must be one of {}; \"{}\" is not.", option, fmt::join(choices, ", "), *value));
    }
    return *value;
}

std::optional<std::string> Arguments::positional(std::size_t index) const {
    if (index >= positionals_.size()) {
        return std::nullopt;
    }
    return positionals_[index];
}

std::int64_t Arguments::positionalInteger(std::size_t index, std::int64_t fallback, std::int64_t least,
                                          std::int64_t most) const {
    const auto value = positional(index);
    // Messages count from 1, so index 0 is reported as "Argument 1".
    return value ? wholeNumber(fmt::format("Argument {}", index + 1), *value, least, most) : fallback;
}

std::int64_t Arguments::wholeNumber(std::string_view name, std::string_view text, std::int64_t least,
                                    std::int64_t most) const {
    const auto number = Platform::Numbers::parseInt(text);
    if (!number || *number < least || *number > most) {
        // noLimit selects the open-ended wording. With least 1, it reads "a whole number of 1 or
        // more".
        refuse(most == noLimit
                   ? fmt::format("{} must be a whole number of {} or more; \"{}\" is not.", name, least, text)
                   : fmt::format("{} must be a whole number from {} to {}; \"{}\" is not.", name, least, most, text));
    }
    return *number;
}

void Arguments::refuse(std::string_view problem) const {
    std::fputs(fmt::format("{}: {}\n{}", program_, problem, syntax_.usage).c_str(), stderr);
    // std::exit ends the process without unwinding the stack, so destructors of local objects do
    // not run.
    std::exit(2);
}

}  // namespace ToolArguments
