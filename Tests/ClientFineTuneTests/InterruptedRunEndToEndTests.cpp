// A run killed with SIGKILL in the middle of each stage and then run again ends exactly like an
// uninterrupted run: same verdict, result lines and report, and no hidden partial file left. The
// run goes in a child process (the run-pipeline program), which prints every event as a line; the
// test kills it when the chosen line arrives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/Files.hpp>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"
#include "EndToEndInputs.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using ClientFineTune::FineTunePipeline;
using ClientFineTune::PipelineReport;

const fs::path runner = fs::path(ORVELIN_BINARY_DIR) / "Tools" / "PipelineRunner" / "run-pipeline";

struct ChildOutcome {
    bool killed = false;
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs run-pipeline on the configuration; kills it with SIGKILL at the `occurrence`-th line that
// begins with `killAt` (never when `killAt` is empty). Reads its output to the end either way.
ChildOutcome runChild(const fs::path& configuration, const std::string& killAt = "", int occurrence = 1) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    const std::string program = runner.string();
    const std::string argument = configuration.string();
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        throw std::runtime_error("cannot start " + program);
    }
    ChildOutcome outcome;
    const std::unique_ptr<FILE, int (*)(FILE*)> output(::fdopen(pipe[0], "r"), &::fclose);
    int seen = 0;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = ::getline(&line, &capacity, output.get())) > 0) {
        outcome.lines.emplace_back(line, static_cast<std::size_t>(line[length - 1] == '\n' ? length - 1 : length));
        if (!outcome.killed && !killAt.empty() && outcome.lines.back().starts_with(killAt) && ++seen == occurrence) {
            ::kill(pid, SIGKILL);
            outcome.killed = true;
        }
    }
    std::free(line);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The result file's lines in a fixed order: concurrent transcriptions append in completion order.
std::vector<std::string> sortedLines(const fs::path& file) {
    std::vector<std::string> lines;
    for (const auto& clip : FineTunePipeline::read(file)) {
        lines.push_back(clip.line());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::vector<std::string> hiddenPartials(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".") && name.find(".partial") != std::string::npos) {
            found.push_back(entry.path().lexically_relative(folder).string());
        }
    }
    return found;
}

class InterruptedRunEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("interrupted-e2e");
        EndToEndInputs::make(folder_->path());
        const fs::path work = *folder_ / "reference";
        EndToEndInputs::configuration(folder_->path(), work).write(*folder_ / "reference.json");
        const ChildOutcome outcome = runChild(*folder_ / "reference.json");
        ASSERT_EQ(outcome.exitCode, 0);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    static TempFolder* folder_;
};

TempFolder* InterruptedRunEndToEnd::folder_ = nullptr;

TEST_F(InterruptedRunEndToEnd, KilledInEachStageTheNextRunEndsLikeAnUninterruptedOne) {
    ASSERT_TRUE(fs::exists(runner)) << runner;
    const fs::path reference = *folder_ / "reference";
    const PipelineReport expected = PipelineReport::read(reference / "report.json");
    struct Case {
        std::string name;
        std::string killAt;
        int occurrence;
    };
    const std::vector<Case> cases{
        {"training", "progress training", 1},
        {"checks", "progress evaluation", 6},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path work = *folder_ / ("run-" + std::to_string(index));
        const fs::path configuration = *folder_ / ("run-" + std::to_string(index++) + ".json");
        EndToEndInputs::configuration(folder_->path(), work).write(configuration);

        const ChildOutcome killed = runChild(configuration, c.killAt, c.occurrence);
        EXPECT_TRUE(killed.killed);
        const ChildOutcome resumed = runChild(configuration);
        ASSERT_EQ(resumed.exitCode, 0);
        ASSERT_FALSE(resumed.lines.empty());
        EXPECT_EQ(resumed.lines.back(), "done");

        const PipelineReport report = PipelineReport::read(work / "report.json");
        EXPECT_EQ(report.data, expected.data);
        EXPECT_EQ(report.verdict, expected.verdict);
        EXPECT_EQ(report.package.has_value(), expected.package.has_value());
        for (const auto& file : fs::directory_iterator(reference / "results")) {
            EXPECT_EQ(sortedLines(work / "results" / file.path().filename()), sortedLines(file.path()))
                << file.path().filename();
        }
        EXPECT_EQ(hiddenPartials(work), std::vector<std::string>{});
    }
}

}  // namespace
