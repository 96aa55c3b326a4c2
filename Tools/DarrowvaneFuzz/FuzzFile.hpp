// The fuzz input written to one scratch file per process, since the readers take paths.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

inline std::filesystem::path writeFuzzFile(const std::uint8_t* data, std::size_t size, const char* name) {
    // Memory-backed when /dev/shm exists: the targets run thousands of times a second.
    static const std::filesystem::path folder =
        std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : std::filesystem::temp_directory_path();
    static const std::filesystem::path path = folder / (std::string(name) + "-" + std::to_string(::getpid()));
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return path;
}
