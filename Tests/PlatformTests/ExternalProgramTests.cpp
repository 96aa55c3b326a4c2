/*
 * Runs external programs from an argument list and returns what they write to standard output. Any
 * failure comes back as an ExternalProgramError that carries a case and a readable message. The
 * tests check that arguments never pass through a shell, that both output streams are drained, and
 * that each kind of failure maps to its case.
 */
#include "Platform/ExternalProgram.hpp"

#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace Platform;
using namespace std::chrono_literals;

TEST(ExternalProgram, ArgumentsReachTheProgramVerbatimWithoutAShell) {
    TempFolder folder("program");
    const auto marker = folder / "touched";
    // Each argument is one argv entry: quotes, semicolons and $(...) are just characters.
    const std::string hostile = "a b; touch " + marker.string() + " $(touch " + marker.string() + ") 'q\" *";
    // The format "%s|%s" joins exactly the two arguments, so the output equals the hostile text, a
    // bar and "-n", which shows "-n" arrives as plain data. The marker's absence shows that no
    // shell ran either touch.
    EXPECT_EQ(runExternalProgram({"printf", "%s|%s", hostile, "-n"}), hostile + "|-n");
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(ExternalProgram, CollectsLargeOutputWhileDrainingStandardError) {
    // More than a pipe buffer on both streams at once must not deadlock.
    const std::string out =
        runExternalProgram({"sh", "-c", "head -c 300000 /dev/zero; head -c 300000 /dev/zero >&2; echo end"});
    // 300000 zero bytes plus "end" and its newline give 300004 bytes. The 300000 bytes sent to
    // standard error are not in the result.
    EXPECT_EQ(out.size(), 300004u);
}

TEST(ExternalProgram, FailuresAreTypedAndExplain) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        ExternalProgramLimits limits;
        ExternalProgramError::Case expected;
        const char* inMessage;
    };
    // Cases that give {} use the default limits. small caps output at 1000 bytes against head's
    // 100000, and quick allows 200 ms against a 30 s sleep.
    ExternalProgramLimits small;
    small.outputBytes = 1000;
    ExternalProgramLimits quick;
    quick.time = 200ms;
    const Case cases[] = {
        {"missing", {"orvelin-no-such-program"}, {}, ExternalProgramError::Case::notFound, "is not installed"},
        {"missing by path", {"/nonexistent/catdoc"}, {}, ExternalProgramError::Case::notFound, "not installed"},
        {"exit status", {"sh", "-c", "echo broken file >&2; exit 3"}, {}, ExternalProgramError::Case::failed,
         "exit status 3 (broken file)"},
        {"too much output", {"head", "-c", "100000", "/dev/zero"}, small, ExternalProgramError::Case::outputTooLarge,
         "more output"},
        {"time limit", {"sleep", "30"}, quick, ExternalProgramError::Case::timedOut, "took too long"},
    };
    // Every case must throw, and its message must contain the given text. For a failed exit, that
    // text includes what the program wrote to standard error, in parentheses.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            runExternalProgram(c.arguments, c.limits);
            ADD_FAILURE() << "no error";
        } catch (const ExternalProgramError& error) {
            EXPECT_EQ(error.errorCase(), c.expected);
            EXPECT_NE(std::string(error.what()).find(c.inMessage), std::string::npos) << error.what();
        }
    }
}
