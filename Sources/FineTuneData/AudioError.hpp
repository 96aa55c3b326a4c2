// The one error of audio decoding and WAV clip writing. Every case names the file, so a caller can
// show or log the message as it is.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

namespace FineTuneData {

class AudioError : public std::runtime_error {
public:
    enum class Case {
        cannotOpen,     // missing or unreadable file
        notMedia,       // not an audio or video file of a kind this program reads
        noAudio,        // a media file without an audio track
        damaged,        // the audio can't be decoded to its end (corrupt or truncated)
        cannotConvert,  // the sample-rate converter failed
        outOfMemory,    // the decoded audio doesn't fit in memory
        cannotWrite,    // a WAV clip can't be written
        tooLong,        // more samples than a WAV file can hold
    };

    // `detail` is the underlying reason (a system or decoder message); it may be empty.
    AudioError(Case kind, std::filesystem::path file, const std::string& detail = {});

    Case kind() const { return kind_; }
    const std::filesystem::path& file() const { return file_; }

private:
    Case kind_;
    std::filesystem::path file_;
};

}  // namespace FineTuneData
