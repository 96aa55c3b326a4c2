// Read speed of the checkpoint reader: converts every tensor of a large F16 safetensors file to
// floats and compares the rate with `cat file > /dev/null` on the same (cached) file.
// Usage: safetensors-bench [file [gigabytes]]; the file is made first when it does not exist.
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "DarrowvaneCore/SafeTensors.hpp"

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

double secondsOfReading(const std::filesystem::path& path, std::uint64_t& values) {
    const auto start = Clock::now();
    const DarrowvaneCore::SafeTensors tensors(path);
    values = 0;
    for (const auto& [name, entry] : tensors.entries()) {
        values += tensors.floats(name).values.size();
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path path = argc > 1 ? argv[1] : "/tmp/safetensors-bench.safetensors";
    const std::uint64_t gigabytes = argc > 2 ? std::stoull(argv[2]) : 1;
    if (!std::filesystem::exists(path)) {
        fmt::print("making {} ({} GiB of F16)\n", path.string(), gigabytes);
        makeFile(path, gigabytes);
    }
    const double gb = static_cast<double>(std::filesystem::file_size(path)) / 1e9;
    secondsOfCat(path);  // bring the file into the page cache
    double bestCat = 1e9;
    double bestRead = 1e9;
    std::uint64_t values = 0;
    for (int round = 0; round < 3; ++round) {
        bestCat = std::min(bestCat, secondsOfCat(path));
        bestRead = std::min(bestRead, secondsOfReading(path, values));
    }
    fmt::print("file: {:.3f} GB, {} values\n", gb, values);
    fmt::print("cat file > /dev/null: {:.2f} GB/s\n", gb / bestCat);
    fmt::print("SafeTensors F16 to float: {:.2f} GB/s of file ({:.2f}x the time of cat)\n", gb / bestRead,
               bestRead / bestCat);
    return 0;
}
