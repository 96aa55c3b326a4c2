/*
 * Starts a helper program with posix_spawnp, with standard input from /dev/null and standard
 * output and standard error each sent into its own pipe, then reads both pipes with poll until
 * both close, under one deadline and a cap on output size. Once the pipes close, the child is
 * waited for under the same deadline and its status decides between returning the output and
 * throwing. Child kills and reaps the process on every way out, each throw included, and the
 * FileDescriptor members of Pipe close their ends. Every failure becomes an ExternalProgramError
 * whose message is built by message().
 */
#include "Platform/ExternalProgram.hpp"

#include "Platform/FileDescriptor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace Platform {
namespace {

// Only this many bytes of standard error are kept; the rest is still read and dropped, so the
// child never blocks on a full error pipe.
constexpr std::size_t errorTextLimit = 4096;

// The notFound text ends with its own install hint and takes no detail; the others end in ":
// detail." or just "." without one, so failed with "exit status 2" reads: The program "x" failed:
// exit status 2.
std::string message(ExternalProgramError::Case errorCase, const std::string& program, const std::string& detail) {
    using Case = ExternalProgramError::Case;
    std::string text;
    switch (errorCase) {
        case Case::notFound:
            text = fmt::format("The program \"{}\" is not installed. Install it (scripts/setup does) and try again.",
                               program);
            break;
        case Case::couldNotStart:
            text = fmt::format("The program \"{}\" could not be started", program);
            break;
        case Case::timedOut:
            text = fmt::format("The program \"{}\" took too long and was stopped", program);
            break;
        case Case::outputTooLarge:
            text = fmt::format("The program \"{}\" wrote more output than expected and was stopped", program);
            break;
        case Case::failed:
            text = fmt::format("The program \"{}\" failed", program);
            break;
    }
    if (errorCase != Case::notFound) {
        text += detail.empty() ? "." : ": " + detail + ".";
    }
    return text;
}

struct Pipe {
    FileDescriptor read;
    FileDescriptor write;
};

void openPipe(Pipe& pipe, const std::string& program) {
    int fds[2];
    // O_CLOEXEC keeps the child from inheriting any of these ends except the copies dup2 makes
    // onto its standard output and error, so no stray write end keeps a pipe open.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw ExternalProgramError(ExternalProgramError::Case::couldNotStart, program, std::strerror(errno));
    }
    pipe.read.reset(fds[0]);
    pipe.write.reset(fds[1]);
}

// Owns one posix_spawn file actions object and destroys it once; copying is deleted for that
// reason.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

// Reaps the child on every path out of runExternalProgram, killing it first if it still runs.
class Child {
public:
    explicit Child(pid_t pid) : pid_(pid) {}
    // wait() sets pid_ to -1, so a child already reaped is neither killed nor waited for again
    // here.
    ~Child() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    void kill() { ::kill(pid_, SIGKILL); }
    int wait() {
        int status = 0;
        // Retries only interrupted waits; any other error also ends the loop.
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    // The exit status once the child has ended, or no value when it still runs at the deadline.
    std::optional<int> waitUntil(std::chrono::steady_clock::time_point deadline) {
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid_, &status, WNOHANG);
            if (done == pid_) {
                pid_ = -1;
                return status;
            }
            // Any waitpid error other than EINTR also ends the wait, and the child is then treated
            // as reaped.
            if (done < 0 && errno != EINTR) {
                pid_ = -1;
                return status;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                return std::nullopt;
            }
            ::usleep(2000);
        }
    }

private:
    pid_t pid_;
};

std::string firstLines(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    if (text.size() > 300) {
        text.resize(300);
        text += "…";
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

ExternalProgramError::ExternalProgramError(Case errorCase, std::string program, std::string detail)
    : std::runtime_error(message(errorCase, program, detail)), case_(errorCase), program_(std::move(program)) {}

std::string runExternalProgram(const std::vector<std::string>& arguments, const ExternalProgramLimits& limits) {
    using Case = ExternalProgramError::Case;
    if (arguments.empty() || arguments.front().empty()) {
        throw ExternalProgramError(Case::couldNotStart, "", "no program given");
    }
    const std::string& program = arguments.front();

    Pipe output;
    Pipe errors;
    openPipe(output, program);
    openPipe(errors, program);

    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(actions.get(), output.write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), errors.write.get(), STDERR_FILENO);

    std::vector<char*> argv;
    argv.reserve(arguments.size() + 1);
    for (const std::string& argument : arguments) {
        // posix_spawnp wants an array of char*, ended by the null pointer pushed below.
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    pid_t pid = -1;
    const int spawnError = ::posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv.data(), environ);
    if (spawnError != 0) {
        // ENOENT means the program was not found on PATH, reported apart from other start
        // failures.
        const Case failure = spawnError == ENOENT ? Case::notFound : Case::couldNotStart;
        throw ExternalProgramError(failure, program, std::strerror(spawnError));
    }
    Child child(pid);
    // The child holds its own copies now; closing the parent's write ends lets read return 0 once
    // the child's copies close, without which the loop below would never end.
    output.write.reset();
    errors.write.reset();

    std::string out;
    std::string err;
    const auto deadline = std::chrono::steady_clock::now() + limits.time;
    bool outputOpen = true;
    bool errorsOpen = true;
    char buffer[1 << 16];
    while (outputOpen || errorsOpen) {
        // The time left is recomputed on each pass from the one deadline fixed before the loop, so
        // reading and the final wait share a single limit.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            child.kill();
            throw ExternalProgramError(Case::timedOut, program, "");
        }
        // A negative descriptor makes poll skip that entry, so a pipe already at end of file is no
        // longer watched.
        pollfd fds[2] = {{outputOpen ? output.read.get() : -1, POLLIN, 0},
                         {errorsOpen ? errors.read.get() : -1, POLLIN, 0}};
        // The wait is capped at 1000 ms, so the deadline is checked at least once a second even
        // when nothing arrives.
        const int ready = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            child.kill();
            throw ExternalProgramError(Case::couldNotStart, program, std::strerror(errno));
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR also lead to a read, which then returns 0 or an error and marks
            // that pipe closed.
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
                continue;
            }
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                (i == 0 ? outputOpen : errorsOpen) = false;
                continue;
            }
            if (i == 0) {
                out.append(buffer, static_cast<std::size_t>(n));
                // The check follows the append, so out may pass the limit by up to one buffer
                // before the child is killed.
                if (out.size() > limits.outputBytes) {
                    child.kill();
                    throw ExternalProgramError(Case::outputTooLarge, program, "");
                }
            } else if (err.size() < errorTextLimit) {
                err.append(buffer, std::min(static_cast<std::size_t>(n), errorTextLimit - err.size()));
            }
        }
    }

    // Closed pipes do not mean the child has ended, since it may close them and go on running, so
    // it is still waited for.
    const std::optional<int> ended = child.waitUntil(deadline);
    if (!ended) {
        child.kill();
        throw ExternalProgramError(Case::timedOut, program, "");
    }
    const int status = *ended;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        return out;
    }
    // Exit 3 gives "exit status 3"; a child killed by signal 9 gives "ended by signal 9".
    std::string detail = WIFEXITED(status) ? fmt::format("exit status {}", WEXITSTATUS(status))
                                           : fmt::format("ended by signal {}", WTERMSIG(status));
    if (const std::string text = firstLines(err); !text.empty()) {
        detail += " (" + text + ")";
    }
    throw ExternalProgramError(Case::failed, program, detail);
}

}  // namespace Platform
