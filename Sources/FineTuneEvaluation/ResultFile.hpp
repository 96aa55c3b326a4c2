// The append side of an evaluation result file: opened once per run, a torn last line cut off,
// then whole lines appended at the end. The file is closed when the object goes away.
#pragma once

#include <Platform/FileDescriptor.hpp>

#include <filesystem>
#include <string_view>

namespace FineTuneEvaluation {

class ResultFile {
public:
    // Creates the parent folders and an empty file when none exists, opens it for writing, cuts a
    // last line that lacks its line feed and moves to the end. Throws Platform::FileError.
    explicit ResultFile(const std::filesystem::path& path);

    // Writes the bytes at the end of the file. Throws Platform::FileError.
    void append(std::string_view bytes);

private:
    std::filesystem::path path_;
    Platform::FileDescriptor descriptor_;
};

}  // namespace FineTuneEvaluation
