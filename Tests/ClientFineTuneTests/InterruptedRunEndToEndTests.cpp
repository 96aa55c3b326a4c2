// A run killed with SIGKILL in the middle of each stage and then run again ends exactly like an
// uninterrupted run: same verdict, result lines, report and package, no hidden partial file left,
// and the second run redoes exactly the stages the first did not finish. Each run goes in a child
// process (the run-pipeline program), which prints every event as a line; the test kills it when
// the chosen line arrives. All kill points share one uninterrupted reference run: they compare with
// it, and each starts from a copy of the reference's folders of the stages before its own, as a run
// reaching that stage would have them. They run side by side, each child pinned to its own pair of
// cores (its thread counts follow the pinning), like the reference.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/ExternalProgram.hpp>
#include <Platform/Files.hpp>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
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
    bool killed = false;  // ended by the test's SIGKILL, not by finishing first
    int exitCode = -1;
    std::vector<std::string> lines;
};

// Runs run-pipeline on the configuration; kills it with SIGKILL at the `occurrence`-th line that
// begins with `killAt` (never when `killAt` is empty). Reads its output to the end either way.
ChildOutcome runChild(const fs::path& configuration, const std::string& killAt = "", int occurrence = 1) {
    // Close-on-exec, so that a child started meanwhile by another thread does not hold this pipe
    // open and keep the reader below from ever seeing its end.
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
    bool sent = false;
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length = 0;
    while ((length = ::getline(&line, &capacity, output.get())) > 0) {
        outcome.lines.emplace_back(line, static_cast<std::size_t>(line[length - 1] == '\n' ? length - 1 : length));
        if (!sent && !killAt.empty() && outcome.lines.back().starts_with(killAt) && ++seen == occurrence) {
            ::kill(pid, SIGKILL);
            sent = true;
        }
    }
    std::free(line);
    int status = 0;
    ::waitpid(pid, &status, 0);
    outcome.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

// The cores this process may use, two to a slot: one slot per child process running at once.
std::vector<cpu_set_t> coreSlots() {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof(allowed), &allowed) != 0) {
        throw std::runtime_error("cannot read the process's cores");
    }
    std::vector<int> cores;
    for (int core = 0; core < CPU_SETSIZE; ++core) {
        if (CPU_ISSET(core, &allowed)) {
            cores.push_back(core);
        }
    }
    std::vector<cpu_set_t> slots;
    for (std::size_t i = 0; i == 0 || i + 1 < cores.size(); i += 2) {
        cpu_set_t slot;
        CPU_ZERO(&slot);
        for (std::size_t j = i; j < std::min(i + 2, cores.size()); ++j) {
            CPU_SET(cores[j], &slot);
        }
        slots.push_back(slot);
    }
    return slots;
}

// Runs job(0) to job(count - 1), as many at once as there are core slots, each on a thread pinned
// to its slot; a child process started by a job inherits the pinning. The first error of a job is
// thrown once all have ended.
void sideBySide(std::size_t count, const std::function<void(std::size_t)>& job) {
    const std::vector<cpu_set_t> slots = coreSlots();
    std::atomic<std::size_t> next = 0;
    std::vector<std::exception_ptr> errors(count);
    {
        std::vector<std::jthread> workers;
        for (std::size_t w = 0; w < std::min(count, slots.size()); ++w) {
            workers.emplace_back([&, slot = slots[w]] {
                ::pthread_setaffinity_np(::pthread_self(), sizeof(slot), &slot);
                for (std::size_t i = next++; i < count; i = next++) {
                    try {
                        job(i);
                    } catch (...) {
                        errors[i] = std::current_exception();
                    }
                }
            });
        }
    }
    for (const std::exception_ptr& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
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

std::vector<std::string> stageLines(const std::vector<std::string>& lines) {
    std::vector<std::string> stages;
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(stages),
                 [](const std::string& line) { return line.starts_with("stage "); });
    return stages;
}

// Everything a finished run folder holds that must not depend on where an earlier run was killed.
void expectLikeReference(const fs::path& work, const fs::path& reference) {
    const PipelineReport expected = PipelineReport::read(reference / "report.json");
    const PipelineReport report = PipelineReport::read(work / "report.json");
    EXPECT_EQ(report.data, expected.data);
    EXPECT_EQ(report.verdict, expected.verdict);
    EXPECT_EQ(Platform::Files::read(work / "report.md"), FineTunePipeline::markdown(report));
    ASSERT_EQ(report.package.has_value(), expected.package.has_value());
    if (report.package) {
        // Same name (the training time) and the same bytes of every entry, as the package's own
        // manifest lists their sizes and hashes.
        EXPECT_EQ(fs::path(*report.package).filename(), fs::path(*expected.package).filename());
        EXPECT_EQ(Platform::runExternalProgram({"unzip", "-p", *report.package, "manifest.json"}),
                  Platform::runExternalProgram({"unzip", "-p", *expected.package, "manifest.json"}));
    }
    for (const auto& file : fs::directory_iterator(reference / "results")) {
        EXPECT_EQ(sortedLines(work / "results" / file.path().filename()), sortedLines(file.path()))
            << file.path().filename();
    }
    EXPECT_EQ(hiddenPartials(work), std::vector<std::string>{});
}

class InterruptedRunEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(fs::exists(runner)) << runner;
        folder_ = new TempFolder("interrupted-e2e");
        EndToEndInputs::make(folder_->path());
        ChildOutcome outcome;
        sideBySide(1, [&](std::size_t) { outcome = runChild(configuration("reference")); });
        ASSERT_EQ(outcome.exitCode, 0);
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Writes the configuration of the run folder `name` and returns its path.
    static fs::path configuration(const std::string& name) {
        const fs::path file = *folder_ / (name + ".json");
        EndToEndInputs::configuration(folder_->path(), *folder_ / name).write(file);
        return file;
    }

    static fs::path reference() { return *folder_ / "reference"; }

    // Starts the run folder `name` with the reference run's entries of the stages it has finished.
    // The training record keeps its time, so a package gets the reference run's name.
    static fs::path startFromReference(const std::string& name, const std::vector<std::string>& entries) {
        const fs::path work = *folder_ / name;
        fs::create_directories(work);
        for (const std::string& entry : entries) {
            fs::copy(reference() / entry, work / entry, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const fs::path record = fs::path("checkpoint") / "TRAINING.json";
        if (fs::exists(work / record)) {
            fs::last_write_time(work / record, fs::last_write_time(reference() / record));
        }
        return configuration(name);
    }

    // A copy of the finished reference run whose checks accept.
    static fs::path acceptedCopy(const std::string& name) {
        const fs::path file = startFromReference(name, {"data", "base-runtime", "checkpoint", "runtime", "results"});
        EndToEndInputs::hearClientRight(*folder_ / name / "results");
        return file;
    }

    static TempFolder* folder_;
};

TempFolder* InterruptedRunEndToEnd::folder_ = nullptr;

struct KillPoint {
    std::string name;
    // The reference run's entries the run folder starts with: the stages a run would have finished
    // before reaching this one, taken from the reference rather than made again.
    std::vector<std::string> finished;
    std::string killAt;  // the start of the event line at which the run is killed
    int occurrence;
    std::vector<std::string> resumedStages;  // the stage lines of the run that follows
};

struct Interrupted {
    ChildOutcome first;    // the run that is killed
    ChildOutcome resumed;  // the run on the same folder afterwards
};

TEST_F(InterruptedRunEndToEnd, KilledInEachStageTheNextRunEndsLikeAnUninterruptedOne) {
    // The exporter logs a line after each model it has rewritten, the audio encoder first, so a kill
    // there falls while the text decoder is being rewritten.
    const std::vector<KillPoint> points{
        {"data (aligning the long recording)",
         {},
         "log aligning ",
         1,
         {"stage data", "stage training", "stage training", "stage export", "stage evaluation", "stage verdict"}},
        {"base export",
         {"data"},
         "log AudioEncoder: ",
         1,
         {"stage training", "stage training", "stage export", "stage evaluation", "stage verdict"}},
        {"training",
         {"data", "base-runtime"},
         "progress training",
         1,
         {"stage training", "stage export", "stage evaluation", "stage verdict"}},
        {"tuned export",
         {"data", "base-runtime", "checkpoint"},
         "log AudioEncoder: ",
         1,
         {"stage export", "stage evaluation", "stage verdict"}},
        {"checks",
         {"data", "base-runtime", "checkpoint", "runtime"},
         "progress evaluation",
         6,
         {"stage evaluation", "stage verdict"}},
        {"verdict and reports",
         {"data", "base-runtime", "checkpoint", "runtime", "results"},
         "stage verdict",
         1,
         {"stage evaluation", "stage verdict"}},
    };
    std::vector<Interrupted> runs(points.size());
    sideBySide(points.size(), [&](std::size_t i) {
        const fs::path file = startFromReference("run-" + std::to_string(i), points[i].finished);
        runs[i].first = runChild(file, points[i].killAt, points[i].occurrence);
        runs[i].resumed = runChild(file);
    });

    for (std::size_t i = 0; i < points.size(); ++i) {
        SCOPED_TRACE(points[i].name);
        EXPECT_TRUE(runs[i].first.killed);
        ASSERT_EQ(runs[i].resumed.exitCode, 0);
        ASSERT_FALSE(runs[i].resumed.lines.empty());
        EXPECT_EQ(runs[i].resumed.lines.back(), "done");
        EXPECT_EQ(stageLines(runs[i].resumed.lines), points[i].resumedStages);
        expectLikeReference(*folder_ / ("run-" + std::to_string(i)), reference());
    }
}

TEST_F(InterruptedRunEndToEnd, KilledWhilePackingTheNextRunWritesTheSamePackage) {
    const fs::path uninterrupted = acceptedCopy("accepted");
    const fs::path interrupted = acceptedCopy("packing");
    Interrupted packing;
    ChildOutcome accepted;
    sideBySide(2, [&](std::size_t i) {
        if (i == 0) {
            accepted = runChild(uninterrupted);
        } else {
            packing.first = runChild(interrupted, "progress verdict 0.500 packing the model");
            packing.resumed = runChild(interrupted);
        }
    });
    ASSERT_EQ(accepted.exitCode, 0);
    ASSERT_TRUE(PipelineReport::read(*folder_ / "accepted" / "report.json").package.has_value());
    EXPECT_TRUE(packing.first.killed);
    ASSERT_EQ(packing.resumed.exitCode, 0);
    EXPECT_EQ(stageLines(packing.resumed.lines), (std::vector<std::string>{"stage evaluation", "stage verdict"}));
    expectLikeReference(*folder_ / "packing", *folder_ / "accepted");
}

}  // namespace
