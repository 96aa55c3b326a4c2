// The command line of the programs in Tools/: options ("--name value", or a bare "--name") and
// positional arguments, read against what a program declares it takes. Every program answers
// --help (or -h) with its usage on standard output and exit status 0, and refuses an argument it
// does not know, an option without its value, a value it cannot use or a wrong number of positional
// arguments with what is wrong and its usage on standard error and exit status 2, before it starts
// any work. Reading and asking for values never throw: a mistake ends the process there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ToolArguments {

// As Syntax::mostPositionals: any number of positional arguments.
inline constexpr std::size_t anyNumber = std::numeric_limits<std::size_t>::max();

// What a program accepts. Every member has a default, so a designated initialiser may leave any out.
struct Syntax {
    // The usage text: "usage: PROGRAM ..." and any lines that explain the options, ending in a line break.
    std::string usage{};
    // Options that take the next argument as their value, such as "--runs".
    std::vector<std::string> valueOptions{};
    // Options that take no value, such as "--keep".
    std::vector<std::string> flags{};
    // How many positional arguments (those not starting with "-") the program takes.
    std::size_t fewestPositionals = 0;
    std::size_t mostPositionals = 0;
};

// A command line read against a syntax. When an option is given twice, the last value counts.
class Arguments {
public:
    static constexpr std::int64_t noLimit = std::numeric_limits<std::int64_t>::max();

    // Reads argv[1] to argv[argc - 1]. Prints the usage and exits 0 when one of them is --help or -h;
    // refuses (see refuse) an option the syntax does not name, a value option at the end of the line and
    // too few or too many positional arguments.
    Arguments(int argc, char** argv, Syntax syntax);

    // Whether the flag or value option was given.
    bool given(std::string_view option) const;
    // The value option's text, when given.
    std::optional<std::string> text(std::string_view option) const;
    // The value option as a whole number from least to most, or fallback when it is not given. Refuses
    // any other text.
    std::int64_t integer(std::string_view option, std::int64_t fallback, std::int64_t least,
                         std::int64_t most = noLimit) const;
    // The value option as a decimal number above zero ("2.5"), when given. Refuses any other text.
    std::optional<double> positiveNumber(std::string_view option) const;
    // The value option's text when it is one of choices, or fallback when it is not given. Refuses any
    // other text.
    std::string choice(std::string_view option, std::string_view fallback,
                       std::initializer_list<std::string_view> choices) const;

    // The positional arguments in the order given.
    const std::vector<std::string>& positionals() const { return positionals_; }
    // The positional argument at index, when there are that many.
    std::optional<std::string> positional(std::size_t index) const;
    // The positional argument at index as a whole number from least to most, or fallback when there are
    // fewer positional arguments. Refuses any other text.
    std::int64_t positionalInteger(std::size_t index, std::int64_t fallback, std::int64_t least,
                                   std::int64_t most = noLimit) const;

    // Prints problem and the usage to standard error and exits 2: also for checks the program makes
    // itself before it starts.
    [[noreturn]] void refuse(std::string_view problem) const;

private:
    std::int64_t wholeNumber(std::string_view name, std::string_view text, std::int64_t least, std::int64_t most) const;

    Syntax syntax_;
    std::string program_;
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> flagsGiven_;
    std::vector<std::string> positionals_;
};

}  // namespace ToolArguments
