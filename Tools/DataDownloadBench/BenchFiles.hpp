// What the data benchmarks share: incompressible content of a chosen size and running the
// command-line tools they compare against.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace DataDownloadBench {

// Writes `size` pseudo-random bytes, so that nothing on the way (compression, runs of equal bytes)
// can take a shortcut. Throws std::runtime_error when the file cannot be written.
void writeContent(const std::filesystem::path& file, std::int64_t size);

// Runs the program with its standard output discarded and waits; throws std::runtime_error when
// it does not exit with status 0.
void runProgram(const std::vector<std::string>& arguments);

}  // namespace DataDownloadBench
