// Listing the recordings of an input (a folder or a clip manifest) for the survey: each with the
// kind of text found for it, its length from the header and, when it has a text, its fingerprint.
#include "FineTuneData/ClientDataset.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/CombinedTranscripts.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/FolderListing.hpp"
#include "FineTuneData/SourceRecording.hpp"
#include "FineTuneData/WaveHeader.hpp"
#include "Platform/Unicode.hpp"

#include <map>

namespace FineTuneData {
namespace fs = std::filesystem;
namespace {

// Longer than this a plain text needs word alignment; exactly this long it does not.
constexpr double longestGivenText = 30;

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error);
}

SourceRecording::Transcript plainTextKind(const std::optional<double>& duration) {
    return duration && *duration > longestGivenText ? SourceRecording::Transcript::longText
                                                    : SourceRecording::Transcript::text;
}

std::vector<SourceRecording> manifestSources(const fs::path& manifest) {
    std::vector<SourceRecording> sources;
    const fs::path folder = manifest.parent_path();
    for (const ClipRecord& record : Manifest::read(manifest)) {
        SourceRecording recording;
        recording.audio = record.audioFilepath.starts_with("/") ? fs::path(record.audioFilepath)
                                                                : folder / record.audioFilepath;
        recording.name = record.audioFilepath;
        if (!Platform::Unicode::trimmedOfWhitespaceAndNewlines(record.text).empty()) {
            recording.transcript = SourceRecording::Transcript::manifest;
        }
        recording.duration = ClientDataset::audioDuration(recording.audio);
        recording.fingerprint = SourceRecording::fingerprintOf(recording.audio);
        sources.push_back(std::move(recording));
    }
    return sources;
}

std::vector<SourceRecording> folderSources(const fs::path& folder) {
    const std::vector<fs::path> files = ClientDataset::audioFiles(folder);
    const auto blocks = CombinedTranscripts::blocks(folder, files);
    // Each folder is listed once for the subtitle and text lookups of all its recordings.
    std::map<fs::path, FolderListing> listings;
    std::vector<SourceRecording> sources;
    sources.reserve(files.size());
    for (const fs::path& file : files) {
        SourceRecording recording;
        recording.audio = file;
        recording.name = ClientDataset::relativePath(file, folder);
        recording.duration = ClientDataset::audioDuration(file);
        const auto block = blocks.find(CombinedTranscripts::standardized(file));
        if (block != blocks.end()) {
            recording.transcript = block->second.timing ? SourceRecording::Transcript::subtitles
                                                        : plainTextKind(recording.duration);
        } else {
            const fs::path parent = file.parent_path();
            const FolderListing& listing = listings.try_emplace(parent, parent).first->second;
            const std::string stemName = file.stem().native();
            if (listing.subtitles(stemName)) {
                recording.transcript = SourceRecording::Transcript::subtitles;
            } else if (listing.plainText(stemName)) {
                recording.transcript = plainTextKind(recording.duration);
            }
        }
        if (recording.transcript) {
            recording.fingerprint = SourceRecording::fingerprintOf(file);
        }
        sources.push_back(std::move(recording));
    }
    return sources;
}

}  // namespace

std::optional<double> ClientDataset::audioDuration(const fs::path& file) {
    // Opening anything but a regular file (a FIFO, a device) as audio could block the survey.
    if (!isRegularFile(file)) {
        return std::nullopt;
    }
    if (const auto seconds = waveHeaderDuration(file)) {
        return seconds;
    }
    return audioHeaderDuration(file);
}

std::vector<SourceRecording> ClientDataset::sources(const fs::path& input) {
    if (input.extension() == ".jsonl") {
        return manifestSources(input);
    }
    std::error_code error;
    if (fs::is_directory(input, error)) {
        return folderSources(input);
    }
    throw DatasetError::noInput(input);
}

}  // namespace FineTuneData
