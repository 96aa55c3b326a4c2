// The dataset builder of one client's recordings: its work folder and settings, and the static
// operations on a client's files and recording names (which files are recordings, their subtitle
// files, names, durations, sessions and export notes, and the decoding of text files).
// Path and name texts are ordered by Unicode code points with canonically equivalent texts equal.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData {

struct SourceRecording;
struct ClipRecord;
struct ResourcePack;
class WordTimestamper;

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
    // smaller path. A path that is not valid UTF-8 is grouped only with the files whose path
    // differs from it in the extension alone. An unreadable folder gives an empty list.
    static std::vector<std::filesystem::path> audioFiles(const std::filesystem::path& folder);

    // Whether a recording's name is valid UTF-8 text. The run carries names through JSON files,
    // which hold only text, so recordings named otherwise are left out: the survey reports them
    // and the clip builder logs and skips them.
    static bool nameIsText(std::string_view name);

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

    // The whole text file as UTF-8: UTF-32 or UTF-16 with a byte order mark, else UTF-8 (a UTF-8
    // byte order mark is dropped), else Windows-1251. Throws Platform::FileError when the file
    // cannot be read and Platform::TextEncodingError (with the path) when it holds a 00 byte
    // outside UTF-16 or UTF-32, or no decoding applies.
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

    // --- Client clips (ClientClips.cpp). ---

    // One English line at a time, without a line break.
    using Log = std::function<void(const std::string&)>;

    // Cuts one input of the client into WAV clips "clips/<set>/<index>.wav" below `work`, numbered
    // "%05d" from 0 without gaps in writing order, and returns their records. The input is a clip
    // manifest when its extension is exactly "jsonl", else a folder of recordings whose texts are
    // subtitles, combined-document blocks (with carried times), short plain texts taken whole, or long
    // plain texts aligned to the timestamper's words. Counts recordings, skipped recordings, words,
    // clips and hours into `summary`. A recording whose audio or text can't be read, or whose name
    // is not text (`nameIsText`), is logged as "skipping <file>: <reason>" and counted. Blocks;
    // checks `stop` before each recording of a folder.
    // Throws DatasetError (noInput when no clip is written, needsTimestamps for a long plain text
    // without timestamper), Platform::CancellationError, the timestamper's error, the manifest
    // reader's or decoder's error for a manifest input, and AudioError when a clip can't be written.
    std::vector<ClipRecord> clips(const std::filesystem::path& from, const std::string& set,
                                  WordTimestamper* timestamper, Summary& summary, const Log& log,
                                  std::stop_token stop = {}) const;

    // Writes one clip's samples (16 kHz mono) as "clips/<set>/<index %05d>.wav" below `work` and
    // returns its record (text with white space collapsed, kind "client", maskDigits from options).
    // Blocks. Throws AudioError when the file can't be written.
    ClipRecord write(const std::vector<float>& samples, const std::string& text, const std::string& recording,
                     std::int64_t index, const std::string& set, bool maskEdges,
                     const std::optional<std::string>& source, std::optional<bool> checked) const;

    // --- Copies, links and held-out split (ClientCopies.cpp). Pure; they touch only the notes. ---

    struct CopiesAndLinks {
        std::vector<ClipRecord> clips;               // the kept clips, in input order
        std::map<std::string, std::string> groups;   // every session of the input → its group's root
    };
    struct Split {
        std::vector<ClipRecord> train;
        std::vector<ClipRecord> heldOut;
    };

    // The clips without repeated recordings (same texts and total duration to 0.1 s, or the same
    // source fingerprint) and without the recordings and session groups that repeat or share an
    // export note with the reference clips. Appends a note naming what was left out. Never throws.
    std::vector<ClipRecord> droppingCopies(const std::vector<ClipRecord>& clips,
                                           const std::vector<ClipRecord>& reference, Summary& summary) const;
    CopiesAndLinks copiesAndLinks(const std::vector<ClipRecord>& clips, const std::vector<ClipRecord>& reference,
                                  Summary& summary) const;

    // The clips without copies, split into training and held-out clips by whole session groups
    // (shuffled with options.seed, filled up to options.heldOutShare of the duration), or, when
    // sessions can't be held out whole, by holding out the last clips, with a note. Never throws.
    Split split(const std::vector<ClipRecord>& clips, Summary& summary) const;

    // --- Training mixes and silence sets (TrainingMixes.cpp). ---

    struct Mixes {
        std::vector<ClipRecord> train;        // the given training clips, general speech, silent clips
        std::vector<ClipRecord> silenceTest;  // the pack's silence test, then pauses of held-out clips
    };

    // Links the pack, adds options.mixPerClip general-speech clips per training clip from the pack,
    // silent clips (pauses of training clips, noise crops, synthetic silence) making options.silenceShare
    // of the training list, and the silence test set; writes silent clips under "silence/" and sets
    // the summary's final counts. Every random draw comes from one generator seeded with options.seed,
    // so equal inputs give byte-identical files. Blocks. Throws Platform::FileError (link, folder) and
    // AudioError (decoding, writing); clips written before an error stay.
    Mixes mixes(const std::vector<ClipRecord>& train, const std::vector<ClipRecord>& heldOut,
                const ResourcePack& pack, Summary& summary) const;

    // Puts a symbolic link "pack" in `work` (created when missing) pointing at the pack's root made
    // absolute, replacing an earlier link, file or folder there. A folder there that is the pack's
    // root stays as it is; one that holds the pack's root is never removed and gives an error.
    // Blocks. Throws Platform::FileError.
    void linkPack(const ResourcePack& pack) const;

    // The pack clip with "pack/" before its audio path.
    static ClipRecord packed(const ClipRecord& clip);

    // Writes a silent clip as "silence/<set>/<kind>-<index %05d>.wav" and returns its record (empty
    // text, the kind, `source` as its recording). Blocks. Throws AudioError.
    ClipRecord writeSilent(const std::vector<float>& samples, const std::string& kind, const std::string& set,
                           std::int64_t index, const std::optional<std::string>& source) const;
};

}  // namespace FineTuneData
