/*
 * Implements the two helpers the benchmarks share. writeContent streams a xorshift sequence to a
 * file in 1 MiB blocks. runProgram forks and execs a tool with its standard output sent to
 * /dev/null, and throws std::runtime_error on a non-zero or abnormal exit.
 */
#include "BenchFiles.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace DataDownloadBench {

void writeContent(const std::filesystem::path& file, std::int64_t size) {
    std::FILE* out = std::fopen(file.c_str(), "wb");
    if (!out) {
        throw std::runtime_error("Could not create " + file.string());
    }
    // 1 << 17 words of 8 bytes make a 1,048,576-byte block, refilled with new values for every
    // write.
    std::vector<std::uint64_t> block(1 << 17);
    // A fixed seed, so every run writes the same bytes.
    std::uint64_t state = 20261109;
    bool written = true;
    // Stops at the first short write; the error is thrown only after fclose.
    for (std::int64_t left = size; left > 0 && written;) {
        for (auto& word : block) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            word = state;
        }
        // Only the last block is partial: 2,500,000 bytes are written as 1,048,576, then
        // 1,048,576, then 402,848.
        const auto bytes = static_cast<std::size_t>(std::min<std::int64_t>(left, block.size() * 8));
        written = std::fwrite(block.data(), 1, bytes, out) == bytes;
        left -= static_cast<std::int64_t>(bytes);
    }
    if (std::fclose(out) != 0 || !written) {
        throw std::runtime_error("Could not write " + file.string());
    }
}

void runProgram(const std::vector<std::string>& arguments) {
    // The child would otherwise write out what this process has buffered a second time.
    std::fflush(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        std::vector<char*> argv;
        for (const auto& a : arguments) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        // Runs only in the child, so this process keeps its own output; standard error stays
        // visible.
        std::freopen("/dev/null", "w", stdout);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A signal, or exit status 127 when execvp fails, is reported like any other failure.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(arguments[0] + " failed");
    }
}

}  // namespace DataDownloadBench
