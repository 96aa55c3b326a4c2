// The append side of an evaluation result file: opened once per run, a torn last line cut off,
// then whole lines appended at the end. The file is closed when the object goes away.
#pragma once

#include <filesystem>
#include <string_view>

namespace FineTuneEvaluation {

class ResultFile {
public:
    // Creates the parent folders and an empty file when none exists, opens it for writing, cuts a
    // last line that lacks its line feed and moves to the end. Throws Platform::FileError.
    explicit ResultFile(const std::filesystem::path& path);
    ~ResultFile();
    ResultFile(const ResultFile&) = delete;
    ResultFile& operator=(const ResultFile&) = delete;

    // Writes the bytes at the end of the file. Throws Platform::FileError.
    void append(std::string_view bytes);

private:
    std::filesystem::path path_;
    int descriptor_ = -1;
};

}  // namespace FineTuneEvaluation
