// Client clips: one input of the client (a folder of recordings with their texts, or a clip
// manifest) cut into numbered WAV clips below the work folder, with the counts of the run's summary.
#include "FineTuneData/ClientDataset.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/CombinedTranscripts.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/DatasetNumbers.hpp"
#include "FineTuneData/FolderListing.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/SourceRecording.hpp"
#include "FineTuneData/Subtitles.hpp"
#include "FineTuneData/TimeCarry.hpp"
#include "FineTuneData/TranscriptAligner.hpp"
#include "FineTuneData/WavFile.hpp"
#include "FineTuneData/WordTimestamper.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace fs = std::filesystem;

namespace FineTuneData {
namespace {

// Clip bounds are counted in samples at 16 kHz. sampleRange rejects any span whose length falls
// outside them, and manifestClips drops manifest audio longer than longestClip but has no lower
// bound.
constexpr std::int64_t shortestClip = 8001;   // more than half a second
constexpr std::int64_t longestClip = 480000;  // 30 seconds
// Both this prefix and each folder name are put in NFC before comparing, so a decomposed folder
// name on disk still matches.
constexpr std::string_view checkedFolderPrefix = "Orvelin для дообучения";

// A timed text to cut, with the maskEdges its clip record gets. Subtitle and carried cues get
// true, aligner clips get false, and a text taken whole gets options.maskEdgesOfGivenClips.
struct Span {
    TimedText text;
    bool maskEdges = false;
};

// The words of the text split at white space and line breaks, joined with one space.
std::string collapsedWhiteSpace(std::string_view text) {
    // It works on code points so that multi-byte white space is recognised. pendingSpace is set
    // only once something has been written, and a space is emitted only before the next non-space
    // scalar, so leading and trailing runs vanish: "  a \n b " becomes "a b".
    std::u32string result;
    bool pendingSpace = false;
    for (const char32_t scalar : Platform::Unicode::scalars(text)) {
        if (Platform::Unicode::isWhitespaceOrNewline(scalar)) {
            pendingSpace = !result.empty();
            continue;
        }
        if (pendingSpace) {
            result += U' ';
            pendingSpace = false;
        }
        result += scalar;
    }
    return Platform::Unicode::utf8(result);
}

// The last path component without its extension, also for a path that ends in "/".
std::string lastComponentStem(const std::string& path) {
    fs::path p(path);
    // For "dir/sub/" the filename is empty, so this steps to "dir/sub" and gives "sub".
    // has_relative_path stops the loop at a bare root such as "/".
    while (p.has_relative_path() && p.filename().empty()) {
        p = p.parent_path();
    }
    return p.stem().string();
}

// Whether the recording lies in a folder of the client app's fine-tuning export: a folder below the
// input, or the input folder itself, whose name begins with the export's prefix.
bool inCheckedFolder(const fs::path& input, const std::string& relativeStem) {
    // The first entry is the input folder's own name, then one per piece of relativeStem; an empty
    // piece from a doubled "/" is skipped. The last entry is the recording's stem, which the check
    // loop leaves out through i + 1 < size. For input "x/" and stem "E/a", the entries are "x",
    // "E", "a", and only "x" and "E" are tested.
    std::vector<std::string> entries;
    fs::path folder = input;
    while (folder.has_relative_path() && folder.filename().empty()) {
        folder = folder.parent_path();
    }
    entries.push_back(folder.filename().string());
    std::string_view rest = relativeStem;
    while (!rest.empty()) {
        const std::size_t slash = rest.find('/');
        if (slash != 0) {
            entries.emplace_back(rest.substr(0, slash));
        }
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    const std::string prefix = Platform::Unicode::nfc(checkedFolderPrefix);
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        if (Platform::Unicode::nfc(entries[i]).starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

// Called with "" it strips the extension, turning a recording path into the stem its text files
// are looked up by.
fs::path withExtension(const fs::path& file, const char* extension) {
    fs::path result = file;
    return result.replace_extension(extension);
}

std::vector<Span> flagged(const std::vector<TimedText>& texts, bool maskEdges) {
    std::vector<Span> spans;
    spans.reserve(texts.size());
    for (const TimedText& text : texts) {
        spans.push_back(Span{text, maskEdges});
    }
    return spans;
}

// The max(whole, 1) keeps a zero word count from dividing by zero: 0 of 0 gives 0. 37 of 50 passes
// 74.0 to wholeText.
std::string percentOf(std::int64_t part, std::int64_t whole) {
    return DatasetNumbers::wholeText(100.0 * static_cast<double>(part) / static_cast<double>(std::max<std::int64_t>(whole, 1)));
}

// The sample range of a span, or nothing when the span is not a clip: empty text, a start before 0
// or after the end, a time that is not finite, or a length outside (0.5 s, 30 s].
std::optional<std::pair<std::size_t, std::size_t>> sampleRange(const TimedText& span, std::size_t count) {
    // Blank text is no clip. Trimming covers line breaks as well as spaces.
    if (Platform::Unicode::trimmedOfWhitespaceAndNewlines(span.text).empty()) {
        return std::nullopt;
    }
    if (!std::isfinite(span.start) || !std::isfinite(span.end) || span.start < 0) {
        return std::nullopt;
    }
    // A tiny allowance keeps a time computed as samples ÷ 16000 on its own sample: 8001 / 16000 × 16000
    // comes out just below 8001 and would lose the last sample of a text taken whole.
    constexpr double roundingAllowance = 1e-6;
    const double first = std::trunc(span.start * audioSampleRate + roundingAllowance);
    // The end is clamped to the audio, so a cue running past it is cut short and may then be too
    // short. A start at or past the end, or an end before the start, gives a negative or small
    // length and is rejected. Example: 1.0 s to 3.5 s gives samples 16000 to 56000, a length of
    // 40000, which is accepted.
    const double last = std::min(static_cast<double>(count), std::trunc(span.end * audioSampleRate + roundingAllowance));
    if (last - first < static_cast<double>(shortestClip) || last - first > static_cast<double>(longestClip)) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::size_t>(first), static_cast<std::size_t>(last)};
}

// The text of a block's timing file; nothing when it can't be read, so the rules after time
// carrying apply.
std::optional<std::string> readTiming(const fs::path& file) {
    // Any std::exception while reading, including a decoding error, becomes no value. The caller
    // then treats the block as having no timing.
    try {
        return ClientDataset::readText(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void countSkipped(ClientDataset::Summary& summary) {
    // The field stays absent until the first skip, when it becomes 1, so a run with no skips
    // reports no count rather than 0.
    summary.skippedRecordings = summary.skippedRecordings.value_or(0) + 1;
}

}  // namespace

// The WAV file is written first, so an AudioError leaves no record. Index 7 in set "train" gives
// "clips/train/00007.wav" and id "train-00007". 40000 samples give a duration of 2.5 s.
ClipRecord ClientDataset::write(const std::vector<float>& samples, const std::string& text,
                                const std::string& recording, std::int64_t index, const std::string& set,
                                bool maskEdges, const std::optional<std::string>& source,
                                std::optional<bool> checked) const {
    const std::string number = DatasetNumbers::indexText(index);
    ClipRecord record;
    record.audioFilepath = "clips/" + set + "/" + number + ".wav";
    AudioClip::write(samples, work / record.audioFilepath);
    record.id = set + "-" + number;
    record.text = collapsedWhiteSpace(text);
    record.duration = static_cast<double>(samples.size()) / audioSampleRate;
    record.maskEdges = maskEdges;
    record.maskDigits = options.maskDigits;
    record.recording = recording;
    record.kind = "client";
    record.source = source;
    record.checked = checked;
    return record;
}

namespace {

// The clips of a clip manifest: each line's audio taken whole.
std::vector<ClipRecord> manifestClips(const ClientDataset& dataset, const fs::path& manifest, const std::string& set,
                                      ClientDataset::Summary& summary) {
    // Blank-text lines and audio over longestClip are passed over without a log or a skip count.
    // Using result.size() as the index keeps the numbering gapless despite them.
    std::vector<ClipRecord> result;
    for (const ClipRecord& line : Manifest::read(manifest)) {
        if (Platform::Unicode::trimmed(line.text).empty()) {
            continue;
        }
        // A path starting with "/" is used as is; any other path is taken relative to the
        // manifest's folder.
        const fs::path audio =
            line.audioFilepath.starts_with("/") ? fs::path(line.audioFilepath) : manifest.parent_path() / line.audioFilepath;
        const std::vector<float> samples = loadAudio(audio);
        if (static_cast<std::int64_t>(samples.size()) > longestClip) {
            continue;
        }
        // Without a recording field, the stem of the audio path's last component names the
        // recording.
        const std::string recording = line.recording.value_or(lastComponentStem(line.audioFilepath));
        result.push_back(dataset.write(samples, line.text, recording, static_cast<std::int64_t>(result.size()), set,
                                       line.maskEdges.value_or(dataset.options.maskEdgesOfGivenClips), std::nullopt,
                                       std::nullopt));
    }
    // Only recordings that produced a written clip are counted, and canonically equal names count
    // once.
    std::set<std::string> recordings;
    for (const ClipRecord& clip : result) {
        recordings.insert(Platform::Unicode::nfc(clip.recording.value_or("")));
    }
    summary.recordings += static_cast<std::int64_t>(recordings.size());
    return result;
}

}  // namespace

std::vector<ClipRecord> ClientDataset::clips(const fs::path& from, const std::string& set, WordTimestamper* timestamper,
                                             Summary& summary, const Log& log, std::stop_token stop) const {
    std::vector<ClipRecord> result;
    // The comparison is exact and case-sensitive, so ".JSONL" is read as a folder.
    if (from.extension() == ".jsonl") {
        result = manifestClips(*this, from, set, summary);
    } else {
        const std::vector<fs::path> recordings = audioFiles(from);
        const auto blocks = CombinedTranscripts::blocks(from, recordings);
        for (const fs::path& recording : recordings) {
            Platform::checkCancellation(stop);
            const std::string fileName = recording.filename().string();
            const fs::path stem = withExtension(recording, "");
            const std::string relativeStem = relativePath(stem, from);
            std::string name = relativeStem;
            // A nested recording "a/b/c" is named "a_b_c" in its clips.
            std::replace(name.begin(), name.end(), '/', '_');

            const CombinedTranscripts::Block* block = nullptr;
            if (!blocks.empty()) {
                if (const auto found = blocks.find(CombinedTranscripts::standardized(recording)); found != blocks.end()) {
                    block = &found->second;
                }
            }
            // A block's own flag wins over the folder test. Anything not checked counts as coming
            // from another tool, which changes how subtitles and transcripts are parsed and
            // cleaned.
            const bool checked = block ? block->fromOrvelin : inCheckedFolder(from, relativeStem);
            const bool fromOtherTool = !checked;

            std::optional<fs::path> subtitleFile;
            std::optional<fs::path> textFile;
            // Without a block, a subtitle file beside the recording is preferred over plain text.
            // A recording with neither is passed over silently and is not counted as skipped.
            if (!block) {
                const FolderListing listing(stem.parent_path());
                subtitleFile = listing.subtitles(stem.filename().native());
                if (!subtitleFile) {
                    textFile = listing.plainText(stem.filename().native());
                }
                if (!subtitleFile && !textFile) {
                    continue;
                }
            }
            // This check comes after the text lookup, so only recordings that have a text are
            // logged and counted.
            if (!nameIsText(relativeStem)) {
                log("skipping " + Platform::Unicode::sanitized(fileName) +
                    ": its name is not valid UTF-8 text; rename the file to use it");
                countSkipped(summary);
                continue;
            }

            std::vector<float> samples;
            std::string text;
            try {
                samples = loadAudio(recording, stop);
                text = block ? block->text : readText(subtitleFile ? *subtitleFile : *textFile);
            } catch (const Platform::CancellationError&) {
                throw;
            } catch (const std::exception& error) {
                log("skipping " + fileName + ": " + error.what());
                countSkipped(summary);
                continue;
            }
            const double duration = static_cast<double>(samples.size()) / audioSampleRate;

            std::vector<Span> spans;
            if (subtitleFile) {
                spans = flagged(Subtitles::group(Subtitles::parse(text, fromOtherTool), 25, 1, 0.2, duration), true);
            } else {
                const std::string cleaned = Subtitles::cleanTranscript(text, fromOtherTool);
                std::optional<TimeCarry::Result> carried;
                // Times are carried only when the block names a timing file and it reads.
                // Otherwise the rules below apply as for a plain text.
                if (const auto timing = block && block->timing ? readTiming(*block->timing) : std::nullopt) {
                    carried = TimeCarry::cues(cleaned, Subtitles::parse(*timing, false), 25, 0.5, duration);
                }
                if (carried) {
                    summary.alignedWords += carried->keptWords;
                    summary.transcriptWords += carried->totalWords;
                    log(fileName + ": times from Orvelin's segments, " +
                        percentOf(carried->keptWords, carried->totalWords) + "% of the text's words");
                    spans = flagged(Subtitles::group(carried->cues, 25, 1, 0.2, duration), true);
                } else if (duration <= 30) {
                    spans.push_back(Span{TimedText(0, duration, cleaned), options.maskEdgesOfGivenClips});
                } else if (timestamper) {
                    log("aligning " + fileName + " (" + std::to_string(DatasetNumbers::truncated(duration / 60)) + " min)");
                    const std::vector<TimedWord> words = timestamper->words(samples, stop);
                    TranscriptAligner::Options alignment;
                    alignment.maxDuration = 25;
                    alignment.minDuration = 4;
                    alignment.minPause = 0.1;
                    alignment.minAgreement = 0.8;
                    const TranscriptAligner::Result aligned = TranscriptAligner::align(cleaned, words, duration, alignment);
                    summary.alignedWords += aligned.keptWords;
                    summary.transcriptWords += aligned.totalWords;
                    log("  " + std::to_string(aligned.clips.size()) + " clips, " +
                        percentOf(aligned.keptWords, aligned.totalWords) + "% of the transcript's words");
                    spans = flagged(aligned.clips, false);
                } else {
                    // This is thrown, not skipped: a long plain text with no timestamper ends the
                    // whole call.
                    throw DatasetError::needsTimestamps(fileName);
                }
            }

            // Counted once the recording has spans, even if sampleRange rejects every one of them.
            summary.recordings += 1;
            // One fingerprint per recording, stored as each clip's source. The copy check turns it
            // into an "audio|" key.
            const std::optional<std::string> fingerprint = SourceRecording::fingerprintOf(recording);
            for (const Span& span : spans) {
                const auto range = sampleRange(span.text, samples.size());
                if (!range) {
                    continue;
                }
                // The half-open range [first, last) of the decoded samples.
                const std::vector<float> clip(samples.begin() + static_cast<std::ptrdiff_t>(range->first),
                                              samples.begin() + static_cast<std::ptrdiff_t>(range->second));
                result.push_back(write(clip, span.text.text, name, static_cast<std::int64_t>(result.size()), set,
                                       span.maskEdges, fingerprint, checked));
            }
        }
    }

    // Thrown after the summary may already hold this call's recording and word counts.
    if (result.empty()) {
        throw DatasetError::noInput(from);
    }
    summary.clientClips += static_cast<std::int64_t>(result.size());
    summary.clientHours += hours(result);
    return result;
}

}  // namespace FineTuneData
