// Runs the Python reference scripts in Reference/ and moves raw float arrays to and from files.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ReferenceScripts {

inline std::filesystem::path script(const std::string& name) {
    return std::filesystem::path(ORVELIN_SOURCE_DIR) / "Tests" / "QuillmarkCoreTests" / "Reference" / name;
}

// Debian's own interpreter, where python3-numpy and python3-torch are installed; a python3 found
// first on PATH may be another installation without them.
inline const std::string python = "/usr/bin/python3";

// True when python3 can import every module named (e.g. "numpy", "torch").
inline bool pythonHas(const std::string& modules) {
    const std::string command = python + " -c 'import " + modules + "' >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Runs python3 with the arguments (each single-quoted; the tests pass only paths they made).
inline int runPython(const std::vector<std::string>& arguments) {
    std::string command = python;
    for (const auto& argument : arguments) {
        command += " '" + argument + "'";
    }
    return std::system(command.c_str());
}

template <typename T>
void writeRaw(const std::filesystem::path& file, const std::vector<T>& values) {
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(T)));
}

template <typename T>
std::vector<T> readRaw(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<T> values(bytes.size() / sizeof(T));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
    return values;
}

}  // namespace ReferenceScripts
