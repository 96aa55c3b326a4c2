/*
 * Fingerprints a recording from its file size and a SHA-256 of one window from the middle of the
 * file, read with pread. It compares recordings by duration and fingerprint, and converts the
 * transcript kind and the whole record to and from JSON. from_json builds a complete record before
 * it touches its output.
 */
#include "FineTuneData/SourceRecording.hpp"

#include "Platform/FileDescriptor.hpp"
#include "Platform/Json.hpp"
#include "Platform/Sha256.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FineTuneData {
namespace {

constexpr std::uint64_t windowBytes = 65536;

}  // namespace

std::optional<std::string> SourceRecording::fingerprintOf(const std::filesystem::path& file) {
    // Non-blocking, so that a FIFO with a recording's name cannot stall the survey.
    const Platform::FileDescriptor handle(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat status {};
    // Directories, devices and FIFOs give no fingerprint; only regular files are read.
    if (handle.get() < 0 || ::fstat(handle.get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    const off_t end = ::lseek(handle.get(), 0, SEEK_END);
    // lseek returns -1 on failure and 0 for an empty file, and both give no value.
    if (end <= 0) {
        return std::nullopt;
    }
    const auto size = static_cast<std::uint64_t>(end);
    // For a 200000-byte file, the window starts at (200000 − 65536) / 2 = 67232 and holds 65536
    // bytes. A 1000-byte file is read whole from offset 0.
    const std::uint64_t offset = size > windowBytes ? (size - windowBytes) / 2 : 0;
    std::string window(static_cast<std::size_t>(std::min(size, windowBytes)), '\0');
    std::size_t filled = 0;
    while (filled < window.size()) {
        const ssize_t n = ::pread(handle.get(), window.data() + filled, window.size() - filled,
                                  static_cast<off_t>(offset + filled));
        // A read interrupted by a signal is retried at the same position.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        // If the file ends before the window is full, as when it shrank after lseek, the bytes
        // read so far are kept. The size in the result is still the one lseek gave.
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    if (filled == 0) {
        return std::nullopt;
    }
    window.resize(filled);
    return fmt::format("{}-{}", size, Platform::Sha256::hex(window));
}

bool SourceRecording::isCopy(const SourceRecording& other) const {
    // A missing duration or fingerprint on either side means the recordings are not copies, even
    // when both lack it.
    return duration && other.duration && std::abs(*duration - *other.duration) < 0.1 && fingerprint &&
           other.fingerprint && *fingerprint == *other.fingerprint;
}

std::string_view rawValue(SourceRecording::Transcript transcript) {
    switch (transcript) {
        case SourceRecording::Transcript::subtitles:
            return "subtitles";
        case SourceRecording::Transcript::text:
            return "text";
        case SourceRecording::Transcript::longText:
            return "longText";
        case SourceRecording::Transcript::manifest:
            return "manifest";
    }
    // Reached only for a value outside the four enumerators.
    return "";
}

std::optional<SourceRecording::Transcript> transcriptNamed(std::string_view text) {
    for (const auto transcript : {SourceRecording::Transcript::subtitles, SourceRecording::Transcript::text,
                                  SourceRecording::Transcript::longText, SourceRecording::Transcript::manifest}) {
        // Names match exactly, letter case included.
        if (rawValue(transcript) == text) {
            return transcript;
        }
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, const SourceRecording& recording) {
    // Starting from an empty object drops any keys json held before.
    json = nlohmann::json::object();
    json["audio"] = recording.audio.string();
    json["name"] = recording.name;
    if (recording.transcript) {
        json["transcript"] = rawValue(*recording.transcript);
    }
    if (recording.duration) {
        json["duration"] = *recording.duration;
    }
    if (recording.fingerprint) {
        json["fingerprint"] = *recording.fingerprint;
    }
}

void from_json(const nlohmann::json& json, SourceRecording& recording) {
    using namespace Platform::Json;
    // Fields are read into a local record and moved in at the end, so a throw leaves recording
    // unchanged.
    SourceRecording read;
    read.audio = requiredString(json, "audio");
    read.name = requiredString(json, "name");
    if (const auto transcript = optionalString(json, "transcript")) {
        read.transcript = transcriptNamed(*transcript);
        // A transcript name that is present but unknown is an error, not an absent transcript.
        if (!read.transcript) {
            throw Platform::JsonError(
                fmt::format("The value of \"transcript\" must be one of subtitles, text, longText or manifest, not "
                            "\"{}\".",
                            *transcript));
        }
    }
    read.duration = optionalDouble(json, "duration");
    read.fingerprint = optionalString(json, "fingerprint");
    recording = std::move(read);
}

}  // namespace FineTuneData
