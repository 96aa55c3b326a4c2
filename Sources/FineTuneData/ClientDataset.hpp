// The dataset builder of one client's recordings: its work folder and settings, and the static
// operations on a client's files and recording names (which files are recordings, their subtitle
// files, names, durations, sessions and export notes, and the decoding of text files).
// Path and name texts are ordered by Unicode code points with canonically equivalent texts equal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData {

struct SourceRecording;

struct ClientDataset {
    struct Options {
        double heldOutShare = 0.15;         // share of clip time held out when no check folder is given
        double mixPerClip = 0.2;            // general-speech clips per client training clip
        double silenceShare = 0.0;          // share of silent clips in the training set
        bool maskDigits = true;             // every client clip's maskDigits
        bool maskEdgesOfGivenClips = true;  // maskEdges of clips whose text is taken whole
        std::uint64_t seed = 20261109;      // the dataset's seeded random generator
    };
    struct Summary;  // ClientDatasetSummary.hpp

    std::filesystem::path work;
    Options options;

    // --- Recording files and names. None of these keeps state or writes anything. ---

    // One file per recording below the folder (recursively; hidden entries, "__MACOSX" and symbolic
    // links to folders are passed over), in path order. Files differing only in extension or in the
    // letter case of their path are one recording: audio containers win over video ones, then the
    // smaller path. An unreadable folder gives an empty list.
    static std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& folder);

    // The subtitle file of a recording given by its stem (its path without extension): stem.srt,
    // then stem.vtt, then a Russian language variant such as stem.ru.srt or stem.ru-orig.vtt.
    // A name is found exactly or, failing that, canonically equal with its extension in any case.
    static std::optional<std::filesystem::path> subtitles(const std::filesystem::path& stem);

    // The file's path relative to the folder, with symbolic links resolved in both; the file's own
    // name when it lies outside the folder.
    static std::string relativePath(const std::filesystem::path& file, const std::filesystem::path& folder);

    // Length in seconds from the file's header (frames ÷ sample rate), without decoding; no value
    // when the file does not open as audio or reports no sample rate. Blocks on the file.
    static std::optional<double> audioDuration(const std::filesystem::path& file);

    // The whole text file as UTF-8: UTF-16 with a byte order mark, else UTF-8 (a UTF-8 byte order
    // mark is dropped), else Windows-1251. Throws Platform::FileError when the file cannot be
    // read and Platform::TextEncodingError (with the path) when it holds a 00 byte outside UTF-16
    // or no decoding applies.
    static std::string readText(const std::filesystem::path& file);

    // The session a recording name belongs to: "Лекция — эпизод 3" is "Лекция", and an episode
    // mark " E02" after a date and time is dropped.
    static std::string session(std::string_view name);

    // The export note of a recording name: the part of its session from the last "_"-separated
    // piece that starts with a date and time ("2024-05-01 10-30 ..."), if any.
    static std::optional<std::string> exportNote(std::string_view name);

    // The recordings of an input folder or clip manifest (".jsonl"), each with its transcript kind,
    // duration and fingerprint. Throws DatasetError::noInput when the path is neither, and the
    // manifest reader's error for a manifest that cannot be read. Reads headers and one 64 KiB
    // window per recording; decodes no audio.
    static std::vector<SourceRecording> sources(const std::filesystem::path& input);
};

}  // namespace FineTuneData
