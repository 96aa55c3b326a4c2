/*
 * Builds `DatasetError` values for the ways a dataset cannot be assembled. Each factory sets the
 * case, an English message and one payload field: the input path, a text or a clip count. Callers
 * can read that field instead of parsing the message.
 */
#include "FineTuneData/DatasetError.hpp"

#include <fmt/format.h>

namespace FineTuneData {

DatasetError::DatasetError(Case errorCase, const std::string& message)
    : std::runtime_error(message), case_(errorCase) {}

DatasetError DatasetError::noInput(const std::filesystem::path& input) {
    DatasetError error(Case::noInput,
                       "No audio with a transcript (.txt, .srt or .vtt next to it) in " + input.string() + ".");
    error.input_ = input;
    return error;
}

DatasetError DatasetError::needsTimestamps(const std::string& recordingName) {
    DatasetError error(Case::needsTimestamps,
                       recordingName + " is longer than 30 s with a plain transcript: it needs alignment with the "
                                       "base model.");
    // `text_` holds the recording name here and the description of what is missing in
    // `tooLittleData`.
    error.text_ = recordingName;
    return error;
}

DatasetError DatasetError::tooLittleData(const std::string& missing) {
    DatasetError error(Case::tooLittleData, "Too little data: " + missing + ".");
    error.text_ = missing;
    return error;
}

DatasetError DatasetError::unusableCheckFolder(std::int64_t clips) {
    DatasetError error(Case::unusableCheckFolder,
                       "The check recordings give " + fmt::format("{}", clips) + " clips, at least 10 needed.");
    error.clips_ = clips;
    return error;
}

DatasetError DatasetError::checkRepeatsTraining(std::int64_t clips) {
    DatasetError error(Case::checkRepeatsTraining, "Left out what the check recordings repeat: " +
                                                       fmt::format("{}", clips) +
                                                       " training clips remain, at least 50 needed.");
    // `clips_` holds the training clips that remain after the check repeats are left out.
    error.clips_ = clips;
    return error;
}

}  // namespace FineTuneData
