// Read speed of the checkpoint reader: converts every tensor of a large F16 safetensors file to
// floats and compares the rate with `cat file > /dev/null` on the same (cached) file. Three ways:
// into one reused buffer on the calling thread, the same split over threads, and into new memory
// per tensor (what floats() does, paying for faulting in fresh pages).
// Usage: safetensors-bench [file [gigabytes [threads]]] (defaults: /tmp/safetensors-bench.safetensors,
// 1, 4); the file is made first when it does not exist.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "DarrowvaneCore/SafeTensors.hpp"
#include "ToolArguments/ToolArguments.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Tensors of 64 MiB of halves each, filled with a repeating ramp of finite values.
void makeFile(const std::filesystem::path& path, std::uint64_t gigabytes) {
    constexpr std::uint64_t tensorBytes = 64ull << 20;
    const std::uint64_t tensors = gigabytes * 16;
    std::string header = "{\"__metadata__\":{\"format\":\"pt\"}";
    for (std::uint64_t i = 0; i < tensors; ++i) {
        header +=
            fmt::format(",\"layers.{}.weight\":{{\"dtype\":\"F16\",\"shape\":[{}, 1024],\"data_offsets\":[{},{}]}}", i,
                        tensorBytes / 2048, i * tensorBytes, (i + 1) * tensorBytes);
    }
    header += "}";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t length = header.size();
    for (int b = 0; b < 8; ++b) {
        out.put(static_cast<char>((length >> (8 * b)) & 0xFF));
    }
    out << header;
    std::vector<std::uint16_t> block(tensorBytes / 2);
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<std::uint16_t>(0x2000 + (i * 7919) % 0x5000);
    }
    for (std::uint64_t i = 0; i < tensors; ++i) {
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(tensorBytes));
    }
    if (!out.flush()) {
        throw std::runtime_error("could not write " + path.string());
    }
}

double secondsOfCat(const std::filesystem::path& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    std::string program = "cat";
    std::string file = path.string();
    char* argv[] = {program.data(), file.data(), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cat", &actions, nullptr, argv, environ) != 0) {
        throw std::runtime_error("could not start cat");
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const auto end = Clock::now();
    posix_spawn_file_actions_destroy(&actions);
    return std::chrono::duration<double>(end - start).count();
}

// Every tensor in turn, each into newly allocated floats (as floats() gives them).
double secondsOfFreshReading(const std::filesystem::path& path, std::uint64_t& values) {
    const auto start = Clock::now();
    const DarrowvaneCore::SafeTensors tensors(path);
    values = 0;
    for (const auto& [name, entry] : tensors.entries()) {
        values += tensors.floats(name).values.size();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Every tensor in turn into one buffer the size of the largest, split over `threads`.
double secondsOfBufferedReading(const std::filesystem::path& path, unsigned threads, std::vector<float>& buffer) {
    const auto start = Clock::now();
    const DarrowvaneCore::SafeTensors tensors(path);
    for (const auto& [name, entry] : tensors.entries()) {
        const std::size_t count = tensors.elementCount(name);
        if (buffer.size() < count) {
            buffer.resize(count);
        }
        tensors.read(name, std::span<float>(buffer).first(count), threads);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

template <typename Reading>
double best(int rounds, const Reading& reading) {
    double fastest = 1e9;
    for (int round = 0; round < rounds; ++round) {
        fastest = std::min(fastest, reading());
    }
    return fastest;
}

}  // namespace

int main(int argc, char** argv) {
    const ToolArguments::Arguments arguments(
        argc, argv,
        {.usage =
             "usage: safetensors-bench [FILE [GIGABYTES [THREADS]]]\n"
             "  (defaults: /tmp/safetensors-bench.safetensors, 1, 4; the file is made first when it does not exist)\n",
         .mostPositionals = 3});
    const std::filesystem::path path = arguments.positional(0).value_or("/tmp/safetensors-bench.safetensors");
    const auto gigabytes = static_cast<std::uint64_t>(arguments.positionalInteger(1, 1, 1));
    const auto threads = static_cast<unsigned>(arguments.positionalInteger(2, 4, 1, 1024));
    if (!std::filesystem::exists(path)) {
        fmt::print("making {} ({} GiB of F16)\n", path.string(), gigabytes);
        makeFile(path, gigabytes);
    }
    const double gb = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    secondsOfCat(path);  // bring the file into the page cache
    constexpr int rounds = 5;
    const double cat = best(rounds, [&] { return secondsOfCat(path); });
    std::vector<float> buffer;
    secondsOfBufferedReading(path, 1, buffer);  // fault the buffer in once
    const double buffered = best(rounds, [&] { return secondsOfBufferedReading(path, 1, buffer); });
    const double parallel = best(rounds, [&] { return secondsOfBufferedReading(path, threads, buffer); });
    std::uint64_t values = 0;
    const double fresh = best(rounds, [&] { return secondsOfFreshReading(path, values); });

    fmt::print("file: {:.3f} GB, {} values, best of {} rounds\n", gb, values, rounds);
    fmt::print("cat file > /dev/null:                {:6.2f} GB/s\n", gb / cat);
    const auto line = [&](std::string_view what, double seconds) {
        fmt::print("{:<36} {:6.2f} GB/s of file ({:.2f}x the time of cat)\n", what, gb / seconds, seconds / cat);
    };
    line("F16 to float, one reused buffer:", buffered);
    line(fmt::format("  the same on {} threads:", threads), parallel);
    line("F16 to float, new memory per tensor:", fresh);
    return 0;
}
