// Why a dataset cannot be built, with the English message of each case.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace FineTuneData {

class DatasetError : public std::runtime_error {
public:
    enum class Case { noInput, needsTimestamps, tooLittleData, unusableCheckFolder, checkRepeatsTraining };

    // No audio with a transcript in the input (or the input is neither a folder nor a manifest).
    static DatasetError noInput(const std::filesystem::path& input);
    // A recording (by file name) longer than 30 s with a plain text and no word timestamper.
    static DatasetError needsTimestamps(const std::string& recordingName);
    // What is missing, e.g. "12 training clips, at least 50 needed".
    static DatasetError tooLittleData(const std::string& missing);
    // The separate check recordings give fewer than 10 clips.
    static DatasetError unusableCheckFolder(std::int64_t clips);
    // Too few training clips remain once those the check recordings repeat are left out.
    static DatasetError checkRepeatsTraining(std::int64_t clips);

    Case errorCase() const { return case_; }
    // The carried path (noInput), text (needsTimestamps, tooLittleData) or count (the other two).
    const std::filesystem::path& input() const { return input_; }
    const std::string& text() const { return text_; }
    std::int64_t clips() const { return clips_; }

private:
    DatasetError(Case errorCase, const std::string& message);
    Case case_;
    std::filesystem::path input_;
    std::string text_;
    std::int64_t clips_ = 0;
};

}  // namespace FineTuneData
