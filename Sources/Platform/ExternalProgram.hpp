// Running a helper program without a shell: the arguments go to the program as an argument
// vector, so no text in them (file names included) is ever interpreted as a command. The program's
// standard output is collected through a pipe, bounded in size and time.
#pragma once

#include <chrono>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace Platform {

class ExternalProgramError : public std::runtime_error {
public:
    enum class Case {
        notFound,        // the program is not installed (not on PATH)
        couldNotStart,   // it exists but could not be started
        timedOut,        // it ran longer than the time limit and was killed
        outputTooLarge,  // it wrote more than the output limit and was killed
        failed,          // it ended with a non-zero status or by a signal
    };
    ExternalProgramError(Case errorCase, std::string program, std::string detail);
    Case errorCase() const { return case_; }
    const std::string& program() const { return program_; }

private:
    Case case_;
    std::string program_;
};

struct ExternalProgramLimits {
    std::chrono::milliseconds time{std::chrono::seconds(60)};
    std::size_t outputBytes = 256u << 20;
};

// Runs arguments[0] (looked up on PATH when it has no "/") with the rest as its arguments, standard
// input from /dev/null, and returns everything it wrote to standard output. Blocks until it ends.
// Throws ExternalProgramError; the message names the program and, on failure, the first lines of
// what it wrote to standard error.
std::string runExternalProgram(const std::vector<std::string>& arguments, const ExternalProgramLimits& limits = {});

}  // namespace Platform
