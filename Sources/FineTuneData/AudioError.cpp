/*
 * Builds the user-facing message of an AudioError from its case, the file and an optional detail,
 * and keeps the case and file for callers that branch on them.
 */
#include "FineTuneData/AudioError.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

namespace FineTuneData {
namespace {

std::string message(AudioError::Case kind, const std::filesystem::path& file, const std::string& detail) {
    // An empty detail adds nothing; otherwise it goes in parentheses, so "bad header" becomes "
    // (bad header)".
    const std::string reason = detail.empty() ? std::string() : fmt::format(" ({})", detail);
    switch (kind) {
        case AudioError::Case::cannotOpen:
            return fmt::format("The file {} can't be opened{}. Check that it exists and can be read.", file, reason);
        case AudioError::Case::notMedia:
            return fmt::format("The file {} is not an audio or video file that can be read{}.", file, reason);
        // noAudio, outOfMemory and tooLong leave the detail out of their message, so any reason
        // passed with them is dropped.
        case AudioError::Case::noAudio:
            return fmt::format("The file {} has no audio track.", file);
        case AudioError::Case::damaged:
            return fmt::format("The audio of {} is damaged or cut short and can't be decoded{}.", file, reason);
        case AudioError::Case::cannotConvert:
            return fmt::format("The audio of {} can't be converted to 16 kHz{}.", file, reason);
        case AudioError::Case::outOfMemory:
            return fmt::format("The audio of {} is too long to decode in the memory available; cut it shorter.", file);
        case AudioError::Case::cannotWrite:
            return fmt::format("The WAV clip {} can't be written{}. Check the folder and the free space.", file,
                               reason);
        case AudioError::Case::tooLong:
            return fmt::format("The WAV clip {} would hold more samples than a WAV file can; cut it shorter.", file);
    }
    // Reached only for a Case value outside the enumerators, such as one cast from an integer.
    return fmt::format("The audio file {} can't be used{}.", file, reason);
}

}  // namespace

// The base is initialized before the members, so the message reads file before it is moved into
// file_.
AudioError::AudioError(Case kind, std::filesystem::path file, const std::string& detail)
    : std::runtime_error(message(kind, file, detail)), kind_(kind), file_(std::move(file)) {}

}  // namespace FineTuneData
