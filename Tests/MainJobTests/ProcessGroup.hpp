// A program started in a process group of its own, with its own environment, its standard output
// and error going to a file: everything it starts (a shell script's children, an X server, the
// application) can then be stopped together.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class ProcessGroup {
public:
    // A program's environment by name; a variable mapped to an empty text is left out.
    using Environment = std::map<std::string, std::string>;
    // This process's environment.
    static Environment currentEnvironment() {
        Environment variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const auto equals = text.find('=');
            if (equals != std::string::npos) {
                variables[text.substr(0, equals)] = text.substr(equals + 1);
            }
        }
        return variables;
    }

    // Starts arguments[0] (looked up on PATH) with standard input from /dev/null. Throws
    // std::runtime_error when the output file cannot be opened or the process cannot be made.
    ProcessGroup(const std::vector<std::string>& arguments, const Environment& environment,
                 const std::filesystem::path& output) {
        std::vector<std::string> texts;
        for (const auto& [name, value] : environment) {
            if (!value.empty()) {
                texts.push_back(name + "=" + value);
            }
        }
        std::vector<char*> argv;
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& text : texts) {
            envp.push_back(text.data());
        }
        envp.push_back(nullptr);

        const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0) {
            throw std::runtime_error("cannot open " + output.string() + " or /dev/null");
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exec.
            ::setpgid(0, 0);
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(out, STDERR_FILENO);
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        ::close(out);
        ::close(in);
        if (pid_ < 0) {
            throw std::runtime_error("cannot start " + arguments.front());
        }
        // Also from this side, so that a stop right after the start reaches the whole group.
        ::setpgid(pid_, pid_);
    }

    ~ProcessGroup() { stop(); }
    ProcessGroup(const ProcessGroup&) = delete;
    ProcessGroup& operator=(const ProcessGroup&) = delete;

    // True once the started program has ended (its children may still run until stop()).
    bool finished() {
        if (!ended_ && ::waitpid(pid_, &status_, WNOHANG) == pid_) {
            ended_ = true;
        }
        return ended_;
    }

    // Ends the whole group: a termination signal, then after a grace period a kill. Blocks until the
    // started program has ended.
    void stop() {
        if (stopped_) {
            return;
        }
        stopped_ = true;
        ::kill(-pid_, SIGTERM);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!finished() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ::kill(-pid_, SIGKILL);
        if (!ended_) {
            ::waitpid(pid_, &status_, 0);
            ended_ = true;
        }
    }

private:
    pid_t pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
    bool stopped_ = false;
};
