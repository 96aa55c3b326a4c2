/*
 * Tests ClientDataset::clips, which turns a folder of recordings with transcripts, or a JSONL
 * manifest, into numbered ClipRecords and WAV files under the dataset's work folder. It also fills
 * a Summary and reports through a log callback. Recordings are written as synthetic tones with a
 * sidecar text file. A fake WordTimestamper spreads the transcript's words evenly, which covers
 * the recordings longer than 30 s that need alignment. The tests pin down clip length limits,
 * which text source wins, the checked flag taken from folder names, skipping and cancellation, and
 * how manifest fields are kept or reset.
 */
#include "AudioTestFixtures.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/SourceRecording.hpp"
#include "FineTuneData/WavFile.hpp"
#include "FineTuneData/WordTimestamper.hpp"
#include "Platform/CancellationError.hpp"

#include <gtest/gtest.h>

#include <cmath>

using namespace FineTuneData;
namespace fs = std::filesystem;
using AudioTestFixtures::TemporaryFolder;
using AudioTestFixtures::writeBytes;

namespace {

std::vector<float> toneSamples(std::size_t count) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // The waveform repeats every 1000 samples, with a peak of 0.25.
        samples[i] = 0.25f * std::sin(static_cast<float>(i % 1000) * 0.3f);
    }
    return samples;
}

void writeRecording(const fs::path& file, std::size_t samples, const std::string& textExtension = "",
                    const std::string& text = "") {
    AudioClip::write(toneSamples(samples), file);
    if (!textExtension.empty()) {
        fs::path textFile = file;
        // replace_extension changes the copy, not file: "a-exact30.wav" gives "a-exact30.txt".
        writeBytes(textFile.replace_extension(textExtension), text);
    }
}

struct Collected {
    std::vector<std::string> lines;
    ClientDataset::Log log() {
        // The callback captures this, so the Collected object must outlive every call that logs
        // through it.
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

// Words spread evenly over the samples, one per transcript word, with pauses between sentences.
class EvenTimestamper : public WordTimestamper {
public:
    explicit EvenTimestamper(std::vector<std::string> words) : words_(std::move(words)) {}
    std::vector<TimedWord> words(std::span<const float> samples, std::stop_token) override {
        ++calls;
        std::vector<TimedWord> result;
        // Seconds per word: 480001 samples at 16 kHz is about 30.00006 s, or about 0.75 s for each
        // of 40 words.
        const double step = static_cast<double>(samples.size()) / audioSampleRate / static_cast<double>(words_.size());
        for (std::size_t i = 0; i < words_.size(); ++i) {
            // Each word covers the first 70 % of its slot, leaving a gap before the next: word 0
            // of that example spans 0 to about 0.525 s.
            result.emplace_back(words_[i], static_cast<double>(i) * step, (static_cast<double>(i) + 0.7) * step);
        }
        return result;
    }
    int calls = 0;

private:
    std::vector<std::string> words_;
};

}  // namespace

TEST(ClientClips, PlainTextsAreTakenWholeWithinTheClipLimits) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    // 480000 samples is exactly 30 s, the upper limit, and must still give one clip; 8000 samples
    // (0.5 s) gives none, while 8001 does.
    writeRecording(input / "a-exact30.wav", 480000, ".txt", "  тридцать\nсекунд  ровно ");
    writeRecording(input / "b-8000.wav", 8000, ".txt", "короткий");
    writeRecording(input / "c-8001.wav", 8001, ".txt", "чуть длиннее");
    writeRecording(input / "d-empty.wav", 16000, ".txt", " \n ");
    writeRecording(input / "e-no-text.wav", 16000);
    ClientDataset dataset{folder / "data", ClientDataset::Options()};
    dataset.options.maskEdgesOfGivenClips = false;
    dataset.options.maskDigits = false;
    ClientDataset::Summary summary;
    Collected log;
    // No timestamper is passed; none of these recordings is over 30 s, so no alignment is needed.
    const auto clips = dataset.clips(input, "train", nullptr, summary, log.log());

    ASSERT_EQ(clips.size(), 2u);
    // Ids and clip paths are numbered by the clips actually made, so c-8001 becomes 00001 after
    // b-8000 is dropped.
    EXPECT_EQ(clips[0].id, "train-00000");
    EXPECT_EQ(clips[0].audioFilepath, "clips/train/00000.wav");
    // Surrounding whitespace is trimmed and inner runs, newlines included, collapse to one space.
    EXPECT_EQ(clips[0].text, "тридцать секунд ровно");
    EXPECT_EQ(clips[0].duration, 30.0);
    EXPECT_EQ(clips[0].recording, "a-exact30");
    EXPECT_EQ(clips[0].kind, "client");
    EXPECT_EQ(clips[0].maskEdges, false);
    EXPECT_EQ(clips[0].maskDigits, false);
    EXPECT_EQ(clips[0].checked, false);
    EXPECT_EQ(clips[0].source, SourceRecording::fingerprintOf(input / "a-exact30.wav"));
    EXPECT_EQ(loadAudio(dataset.work / clips[0].audioFilepath).size(), 480000u);
    EXPECT_EQ(clips[1].id, "train-00001");
    EXPECT_EQ(clips[1].recording, "c-8001");
    EXPECT_EQ(loadAudio(dataset.work / clips[1].audioFilepath).size(), 8001u);

    // Four recordings had a text (one gave no clip, one an empty span); the one without is not counted.
    EXPECT_EQ(summary.recordings, 4);
    EXPECT_FALSE(summary.skippedRecordings.has_value());
    EXPECT_EQ(summary.clientClips, 2);
    // Hours are summed from the clip durations: (30 + 8001 / 16000) / 3600.
    EXPECT_DOUBLE_EQ(summary.clientHours, (30.0 + 8001.0 / 16000) / 3600);
    EXPECT_EQ(summary.alignedWords, 0);
    EXPECT_TRUE(log.lines.empty());
}

TEST(ClientClips, TextsNamedInAnotherCaseOrNormalFormAreTheOnesTheSurveyCounts) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    writeRecording(input / "b.wav", 16000);
    writeBytes(input / "b.TXT", "заглавные буквы");
    // "й" composed in the recording's name, decomposed in its text's.
    writeRecording(input / "\u0439.wav", 16000);
    // The two names differ in case or in Unicode normal form, and the clips must pair them the
    // same way InputSurvey does.
    writeBytes(input / "\u0438\u0306.txt", "другая форма");
    const InputSurvey survey = InputSurvey::scan(input);
    ASSERT_EQ(survey.usable().size(), 2u);

    ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    Collected log;
    const auto clips = dataset.clips(input, "train", nullptr, summary, log.log());
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].text, "заглавные буквы");
    EXPECT_EQ(clips[1].text, "другая форма");
}

TEST(ClientClips, LongPlainTextsNeedATimestamper) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    std::string text;
    std::vector<std::string> words;
    for (int i = 0; i < 40; ++i) {
        words.push_back("слово" + std::to_string(i));
        text += words.back() + (i % 8 == 7 ? ".\n" : " ");
    }
    // One sample over 30 s, so a plain transcript can no longer be taken whole.
    writeRecording(input / "long.wav", 480001, ".txt", text);
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    Collected log;
    try {
        dataset.clips(input, "train", nullptr, summary, log.log());
        FAIL() << "no error";
    } catch (const DatasetError& error) {
        EXPECT_EQ(error.errorCase(), DatasetError::Case::needsTimestamps);
        EXPECT_EQ(std::string(error.what()),
                  "long.wav is longer than 30 s with a plain transcript: it needs alignment with the base model.");
    }

    EvenTimestamper timestamper(words);
    // Only this second call logs: two lines in total means the failing call above wrote none.
    const auto clips = dataset.clips(input, "train", &timestamper, summary, log.log());
    EXPECT_EQ(timestamper.calls, 1);
    ASSERT_FALSE(clips.empty());
    ASSERT_EQ(log.lines.size(), 2u);
    // 30 s shows as 0 min in the log line.
    EXPECT_EQ(log.lines[0], "aligning long.wav (0 min)");
    EXPECT_TRUE(log.lines[1].starts_with("  ")) << log.lines[1];
    EXPECT_TRUE(log.lines[1].ends_with("% of the transcript's words")) << log.lines[1];
    EXPECT_EQ(summary.transcriptWords, 40);
    EXPECT_GT(summary.alignedWords, 0);
    EXPECT_EQ(summary.recordings, 1);
    for (const ClipRecord& clip : clips) {
        EXPECT_EQ(clip.maskEdges, false);
    }
}

TEST(ClientClips, TextSourcesAndCheckedFolders) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    const std::string srt = "1\n00:00:00,300 --> 00:00:01,500\nиз субтитров\n";
    writeRecording(input / "both.wav", 32000, ".txt", "из текста");
    writeBytes(input / "both.srt", srt);
    // named.wav has its own .srt, but the heading in notes.md names it, and that document's text
    // is the one used.
    writeRecording(input / "named.wav", 32000, ".srt", srt);
    writeBytes(input / "notes.md", "# named.wav\nиз документа\n");
    writeRecording(input / "Orvelin для дообучения 2026-01-15/inner/deep.wav", 32000, ".txt", "глубоко");
    writeRecording(input / "Orvelin для дообучения сама.wav", 32000, ".txt", "своё имя");
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    Collected log;
    const auto clips = dataset.clips(input, "held-out", nullptr, summary, log.log());

    std::map<std::string, ClipRecord> byRecording;
    for (const ClipRecord& clip : clips) {
        byRecording[clip.recording.value()] = clip;
    }
    ASSERT_EQ(byRecording.size(), 4u);
    // With both a .txt and a .srt, the subtitle text wins, and a subtitle clip keeps edge masking
    // on by default.
    EXPECT_EQ(byRecording["both"].text, "из субтитров");
    EXPECT_EQ(byRecording["both"].maskEdges, true);
    EXPECT_EQ(byRecording["named"].text, "из документа");
    // 32000 samples is 2.0 s: the whole recording, not just the subtitle's 0.3–1.5 s span.
    EXPECT_EQ(byRecording["named"].duration, 2.0);
    // The parent folder's name carries the marker phrase, so this clip counts as checked. Nested
    // folders join the recording name with underscores.
    EXPECT_EQ(byRecording["Orvelin для дообучения 2026-01-15_inner_deep"].checked, true);
    // The marker phrase in the recording's own file name does not make it checked.
    EXPECT_EQ(byRecording["Orvelin для дообучения сама"].checked, false);
    EXPECT_EQ(byRecording["both"].checked, false);
    EXPECT_EQ(clips[0].id, "held-out-00000");

    // The input folder's own name counts too.
    const fs::path own = folder / "Orvelin для дообучения (копия)";
    writeRecording(own / "one.wav", 32000, ".txt", "раз");
    ClientDataset::Summary second;
    EXPECT_EQ(dataset.clips(own, "x", nullptr, second, log.log()).front().checked, true);
}

TEST(ClientClips, BrokenRecordingsAreSkippedAndStopsEndTheCall) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    fs::create_directories(input);
    writeBytes(input / "a-broken.wav", "RIFF this is no audio");
    writeBytes(input / "a-broken.txt", "текст");
    writeRecording(input / "b-good.wav", 16000, ".txt", "хорошо");
    writeRecording(input / "c-bad-text.wav", 16000);
    // A NUL byte in the transcript makes the text unusable, so this recording is skipped rather
    // than failing the call.
    writeBytes(input / "c-bad-text.txt", std::string("a\0b", 3));
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    Collected log;
    const auto clips = dataset.clips(input, "train", nullptr, summary, log.log());
    ASSERT_EQ(clips.size(), 1u);
    EXPECT_EQ(summary.skippedRecordings, 2);
    EXPECT_EQ(summary.recordings, 1);
    ASSERT_EQ(log.lines.size(), 2u);
    try {
        loadAudio(input / "a-broken.wav");
        FAIL() << "decoded";
    } catch (const AudioError& error) {
        // The skip line quotes the decoder's own error message after the file name.
        EXPECT_EQ(log.lines[0], std::string("skipping a-broken.wav: ") + error.what());
    }
    EXPECT_TRUE(log.lines[1].starts_with("skipping c-bad-text.wav: ")) << log.lines[1];

    // A stop requested while the first recording is handled ends the call before the second.
    std::stop_source stop;
    ClientDataset::Summary stopped;
    // The first log line is the skip of a-broken.wav, so the stop arrives while the first
    // recording is handled.
    const auto stopOnFirstLine = [&](const std::string&) { stop.request_stop(); };
    EXPECT_THROW(dataset.clips(input, "train", nullptr, stopped, stopOnFirstLine, stop.get_token()),
                 Platform::CancellationError);
    // The summary is updated as recordings are handled, so the skip counted before the stop
    // survives the exception.
    EXPECT_EQ(stopped.skippedRecordings, 1);
    EXPECT_EQ(stopped.recordings, 0);
}

TEST(ClientClips, ManifestInput) {
    TemporaryFolder folder;
    const fs::path input = folder / "given";
    AudioClip::write(toneSamples(4000), input / "a/b.wav");
    AudioClip::write(toneSamples(480001), input / "too-long.wav");
    AudioClip::write(toneSamples(20000), folder / "absolute.wav");
    ClipRecord first;
    first.id = "own-id";
    first.audioFilepath = "a/b.wav";
    first.text = "  первая\tстрока ";
    first.duration = 99;
    first.maskDigits = true;
    first.kind = "other";
    first.source = "x";
    first.checked = true;
    ClipRecord blank = first;
    blank.text = " \t ";
    ClipRecord tooLong = first;
    tooLong.audioFilepath = "too-long.wav";
    ClipRecord absolute = first;
    absolute.audioFilepath = (folder / "absolute.wav").string();
    absolute.maskEdges = false;
    absolute.recording = "named";
    // The four entries are: a relative path, a blank text, a clip over 30 s, and an absolute path
    // with its own recording name and maskEdges.
    Manifest::write({first, blank, tooLong, absolute}, input / "clips.jsonl");

    ClientDataset dataset{folder / "data", ClientDataset::Options()};
    dataset.options.maskDigits = false;
    ClientDataset::Summary summary;
    Collected log;
    const auto clips = dataset.clips(input / "clips.jsonl", "train", nullptr, summary, log.log());
    ASSERT_EQ(clips.size(), 2u);
    EXPECT_EQ(clips[0].id, "train-00000");
    EXPECT_EQ(clips[0].text, "первая строка");
    // The manifest's duration of 99 is replaced by the measured one: 4000 samples / 16000 = 0.25
    // s.
    EXPECT_EQ(clips[0].duration, 0.25);
    EXPECT_EQ(clips[0].recording, "b");
    EXPECT_EQ(clips[0].maskEdges, true);
    // Options override the manifest: maskDigits is turned off, kind is reset to "client", and
    // source and checked are dropped.
    EXPECT_EQ(clips[0].maskDigits, false);
    EXPECT_EQ(clips[0].kind, "client");
    EXPECT_FALSE(clips[0].source.has_value());
    EXPECT_FALSE(clips[0].checked.has_value());
    EXPECT_EQ(clips[1].audioFilepath, "clips/train/00001.wav");
    // The blank text and the over-long clip were dropped with no log line; the absolute-path entry
    // keeps its given recording name and maskEdges.
    EXPECT_EQ(clips[1].recording, "named");
    EXPECT_EQ(clips[1].maskEdges, false);
    EXPECT_EQ(summary.recordings, 2);
    EXPECT_FALSE(summary.skippedRecordings.has_value());
    EXPECT_TRUE(log.lines.empty());

    Manifest::write({blank}, input / "blank.jsonl");
    // A manifest that yields no clip is an error, not an empty result.
    EXPECT_THROW(dataset.clips(input / "blank.jsonl", "train", nullptr, summary, log.log()), DatasetError);
    tooLong.audioFilepath = "missing.wav";
    Manifest::write({tooLong}, input / "missing.jsonl");
    // Unlike folder input, where broken audio is skipped, a manifest's unreadable audio throws its
    // AudioError.
    EXPECT_THROW(dataset.clips(input / "missing.jsonl", "train", nullptr, summary, log.log()), AudioError);
}

TEST(ClientClips, NoUsableRecordingIsNoInput) {
    TemporaryFolder folder;
    fs::create_directories(folder / "empty");
    writeRecording(folder / "untexted/a.wav", 16000);
    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    // An empty folder and a folder of recordings without any transcript both count as no input.
    for (const fs::path& input : {folder / "empty", folder / "untexted"}) {
        SCOPED_TRACE(input.string());
        ClientDataset::Summary summary;
        try {
            dataset.clips(input, "train", nullptr, summary, [](const std::string&) {});
            FAIL() << "no error";
        } catch (const DatasetError& error) {
            EXPECT_EQ(error.errorCase(), DatasetError::Case::noInput);
            EXPECT_EQ(std::string(error.what()),
                      "No audio with a transcript (.txt, .srt or .vtt next to it) in " + input.string() + ".");
        }
        // The failed call must leave the clip count at zero.
        EXPECT_EQ(summary.clientClips, 0);
    }
}
