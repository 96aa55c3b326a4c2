// Synthetic client input: recordings of espeak-ng sentences joined with pauses, each with an .srt
// file whose cues are the exact sample spans of its sentences, laid out as a client brings them:
// sessions of episodes, a folder of the client app's fine-tuning export, one short recording with a
// plain .txt and one long recording with a plain .txt (whose word times are returned, so a test can
// stand in for the speech recogniser). The same options give the same files.
#pragma once

#include <FineTuneData/TimedWord.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace SyntheticData {

struct ClientInputOptions {
    int sessions = 3;                // sessions of episodes at the top of the folder
    int episodes = 2;                // recordings per session
    int checkedRecordings = 2;       // recordings in the app's export folder (episodes of one note per pair)
    int sentencesPerRecording = 8;
    int longSentences = 16;          // sentences of the long plain-text recording; 0 makes none
    bool shortText = true;           // one recording of a few sentences with a plain .txt
    int sentencePool = 40;           // distinct sentences the recordings are made of
    // espeak-ng voices; the recordings take them in turn, so several voices make several speakers.
    std::vector<std::string> voices = {"ru"};
    std::uint64_t seed = 20261109;
};

struct GeneratedInput {
    std::vector<std::filesystem::path> recordings;        // every recording written, in writing order
    std::optional<std::filesystem::path> longRecording;
    std::vector<FineTuneData::TimedWord> longWords;      // the long recording's words, in time order
    double seconds = 0;                                   // total length of all recordings
};

// Writes the input into `folder` (created when missing). Blocks on espeak-ng (one call per pool
// sentence and voice). Throws std::invalid_argument without a voice. Throws what speak() throws, and FineTuneData::AudioError or Platform::FileError when a
// file can't be written.
GeneratedInput makeClientInput(const std::filesystem::path& folder, const ClientInputOptions& options);

}  // namespace SyntheticData
