// Recognition from end to end: script checkpoints written into template runtimes, opened and run
// on WAV files and samples.
#include <SpeechRuntime/SpeechRecognizer.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <FineTuneData/WavFile.hpp>
#include <Platform/CancellationError.hpp>

#include "RecognizerConfigurationFor.hpp"
#include "../Support/TempFolder.hpp"
#include "../Support/ScriptModel.hpp"
#include "../Support/SyntheticSpeech.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace SpeechRuntime;
namespace fs = std::filesystem;

namespace {

// The configuration of `runtimeFolder` with downloading switched on. The last test shows that
// opening a recognizer with it throws `SpeechRuntimeError`.
SpeechRuntime::RecognizerConfiguration downloading(const std::filesystem::path& runtimeFolder) {
    SpeechRuntime::RecognizerConfiguration configuration = configurationFor(runtimeFolder);
    configuration.download = true;
    return configuration;
}

// The script model's text; a transcript is expected to be this text with one leading space.
const std::string scriptText = "Привет, мир. Это проверка: двадцать слов, сказанных «чётко» и ясно!";

// Runtime folders of script models, made once for the suite.
class RecognitionEndToEnd : public ::testing::Test {
protected:
    // One temporary folder serves every test of the process; teardown deletes it and with it every
    // runtime made.
    static void SetUpTestSuite() { folder_ = new TempFolder("speech-runtime-e2e"); }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // The runtime folder of a script model, written on first use (ctest runs each test in its own
    // process, so each makes only the models it needs).
    static fs::path runtime(const std::string& name) {
        // The folder is named after the model, and the existence check means each model is written
        // and generated at most once per process. The checkpoint is written beside the runtime
        // made from it.
        const fs::path folder = *folder_ / (name + "-runtime");
        if (!fs::exists(folder)) {
            ScriptModel::write(*folder_ / (name + "-checkpoint"), scriptOptions(name));
            DarrowvaneCore::TemplateRuntimeGenerator::generate({*folder_ / (name + "-checkpoint"), folder, 4, {}});
        }
        return folder;
    }

    // Four variants. "silent" produces no segment. "long" is 12 repeats of 8 words, enough to run
    // into the token cap. "bursts" is 17 words spread over 28 seconds. Any other name spreads
    // `scriptText` over 8 seconds.
    static ScriptModel::Options scriptOptions(const std::string& name) {
        if (name == "silent") {
            return {.text = scriptText, .silent = true};
        }
        if (name == "long") {
            std::string text;
            for (int i = 0; i < 12; ++i) {
                text += "раз два три четыре пять шесть семь восемь ";
            }
            return {.text = text};
        }
        if (name == "bursts") {
            std::string text = "слово";
            for (int i = 1; i < 17; ++i) {
                text += " слово";
            }
            return {.text = text, .spreadSeconds = 28.0};
        }
        return {.text = scriptText, .spreadSeconds = 8.0};
    }

    // Word timestamps are on, so segments carry `words`.
    static DecodingOptions transcriberOptions() {
        DecodingOptions options;
        options.wordTimestamps = true;
        return options;
    }

    static TempFolder* folder_;
};

TempFolder* RecognitionEndToEnd::folder_ = nullptr;

// Returns pointers into `results`, so `results` must outlive them. It dereferences `segment.words`
// without checking, so it is only for results transcribed with word timestamps.
std::vector<const WordTiming*> allWords(const std::vector<TranscriptionResult>& results) {
    std::vector<const WordTiming*> words;
    for (const TranscriptionResult& result : results) {
        for (const TranscriptionSegment& segment : result.segments) {
            for (const WordTiming& word : *segment.words) {
                words.push_back(&word);
            }
        }
    }
    return words;
}

}  // namespace

TEST_F(RecognitionEndToEnd, ScriptModelReadsItsTextFromAWavWithMonotoneWordTimings) {
    // Nine seconds of synthetic bursts, written as a WAV file so that the file path of
    // `transcribe` is the one exercised.
    const auto bursts = SyntheticSpeech::regularBursts(9.0, 0.4);
    const std::vector<float> samples = SyntheticSpeech::render(9.0, bursts);
    const fs::path wav = *folder_ / "speech.wav";
    FineTuneData::AudioClip::write(samples, wav);

    const SpeechRecognizer recognizer(configurationFor(runtime("script")));
    const std::vector<TranscriptionResult> results = recognizer.transcribe(wav, transcriberOptions());
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].segments.size(), 1u);
    const TranscriptionSegment& segment = results[0].segments[0];
    EXPECT_EQ(segment.text, " " + scriptText);
    EXPECT_EQ(results[0].language, "ru");
    // The single segment spans the whole 9-second input.
    EXPECT_FLOAT_EQ(segment.start, 0.0f);
    EXPECT_NEAR(segment.end, 9.0, 1e-3);
    EXPECT_GT(segment.averageLogProbability, -0.1f);
    EXPECT_LT(segment.noSpeechProbability, 0.1f);

    ASSERT_TRUE(segment.words.has_value());
    std::string joined;
    // Starts at 0, so the loop also checks that each start is not before the previous word's
    // start.
    float previousStart = 0;
    for (const WordTiming& word : *segment.words) {
        SCOPED_TRACE(word.word);
        joined += word.word;
        EXPECT_GE(word.start, previousStart);
        EXPECT_LE(word.start, word.end);
        EXPECT_GE(word.start, 0.0f);
        EXPECT_LE(word.end, 9.0f);
        previousStart = word.start;
    }
    // The words' texts, leading spaces included, must join to exactly the segment text.
    EXPECT_EQ(joined, segment.text);
    EXPECT_EQ(segment.words->front().word, " Привет,");
    // The attention spreads the words over the first 8 s.
    EXPECT_GT(segment.words->back().start, 5.0f);

    DecodingOptions withoutWords;
    // The same audio given as samples and with default options must give the same text, and
    // `words` stays unset because word timestamps are off.
    const auto plain = recognizer.transcribe(samples, withoutWords);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].segments.at(0).text, segment.text);
    EXPECT_FALSE(plain[0].segments[0].words.has_value());
}

TEST_F(RecognitionEndToEnd, SilentVariantGivesNoSegmentAndTheSampleLengthCapsDecoding) {
    // Four seconds of zeros at 16000 samples a second: 64000 samples.
    const std::vector<float> silence(16000 * 4, 0.0f);
    const SpeechRecognizer silent(configurationFor(runtime("silent")));
    const auto none = silent.transcribe(silence, transcriberOptions());
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].segments.empty());

    const SpeechRecognizer talkative(configurationFor(runtime("long")));
    const auto capped = talkative.transcribe(silence, transcriberOptions());
    ASSERT_EQ(capped.size(), 1u);
    ASSERT_EQ(capped[0].segments.size(), 1u);
    // With default options the long script is cut at 224 tokens; a `sampleLength` of 10 cuts it at
    // 10.
    EXPECT_EQ(capped[0].segments[0].tokens.size(), 224u);
    DecodingOptions shorter = transcriberOptions();
    shorter.sampleLength = 10;
    EXPECT_EQ(talkative.transcribe(silence, shorter).at(0).segments.at(0).tokens.size(), 10u);
}

TEST_F(RecognitionEndToEnd, LongAudioIsCutAtPausesAndWordsShowThePauses) {
    // Seventy seconds is longer than one 30-second window, so the audio must be split; the test
    // expects three windows.
    const auto bursts = SyntheticSpeech::regularBursts(70.0, 0.5);
    const std::vector<float> samples = SyntheticSpeech::render(70.0, bursts);
    const SpeechRecognizer recognizer(configurationFor(runtime("bursts")));
    const std::vector<TranscriptionResult> results = recognizer.transcribe(samples, transcriberOptions());
    ASSERT_EQ(results.size(), 3u);
    // Between two bursts, or in the quiet before the first or after the last.
    auto inGap = [&](double t, double tolerance) {
        // Quiet before the first burst or after the last counts as a gap. `tolerance` widens each
        // gap on both sides.
        if (t <= bursts.front().start + tolerance || t >= bursts.back().end - tolerance) {
            return true;
        }
        for (std::size_t k = 0; k + 1 < bursts.size(); ++k) {
            if (t >= bursts[k].end - tolerance && t <= bursts[k + 1].start + tolerance) {
                return true;
            }
        }
        return false;
    };
    for (std::size_t k = 0; k < results.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_LE(results[k].windowEnd - results[k].windowStart, 30.0f);
        if (k > 0) {
            // Every window after the first must begin inside a gap, never in the middle of a
            // burst.
            EXPECT_TRUE(inGap(results[k].windowStart, 0.0)) << results[k].windowStart;
        }
    }
    const std::vector<const WordTiming*> words = allWords(results);
    ASSERT_GT(words.size(), 30u);
    // Word gaps may be slightly negative by up to 1e-6 from rounding. Gaps of 0.1 s or more count
    // as pauses, and at least half as many pauses as there are bursts are required.
    std::size_t pauses = 0;
    for (std::size_t k = 0; k + 1 < words.size(); ++k) {
        const float gap = words[k + 1]->start - words[k]->end;
        EXPECT_GE(gap, -1e-6f);
        if (gap >= 0.1f) {
            ++pauses;
            // A gap between words is a real pause of the audio.
            EXPECT_TRUE(inGap(words[k]->end, 0.02) && inGap(words[k + 1]->start, 0.02))
                << words[k]->end << " - " << words[k + 1]->start;
        }
    }
    // Most real pauses show as gaps between words.
    EXPECT_GE(pauses, bursts.size() / 2) << pauses << " of " << bursts.size() - 1;
}

TEST_F(RecognitionEndToEnd, ConcurrentCallsGiveTheResultsOfSequentialOnes) {
    const SpeechRecognizer recognizer(configurationFor(runtime("script")));
    std::vector<std::vector<float>> inputs;
    for (int k = 0; k < 4; ++k) {
        // Four inputs of 6 to 9 seconds, with different burst lengths and with `k` passed to
        // `render`, so the inputs differ.
        inputs.push_back(SyntheticSpeech::render(6.0 + k, SyntheticSpeech::regularBursts(6.0 + k, 0.3 + 0.1 * k), k));
    }
    std::vector<std::vector<TranscriptionResult>> sequential;
    for (const auto& input : inputs) {
        sequential.push_back(recognizer.transcribe(input, transcriberOptions()));
    }
    std::vector<std::future<std::vector<TranscriptionResult>>> running;
    for (const auto& input : inputs) {
        // Each lambda captures `input` by reference into `inputs`, which lives until every future
        // has been read. All four calls share one `recognizer` at the same time.
        running.push_back(std::async(std::launch::async, [&] { return recognizer.transcribe(input, transcriberOptions()); }));
    }
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        SCOPED_TRACE(k);
        // Compares whole `TranscriptionResult` values, so concurrent calls must match sequential
        // ones in every compared field.
        EXPECT_EQ(running[k].get(), sequential[k]);
    }
}

TEST_F(RecognitionEndToEnd, StopUnloadAndRefusedOptions) {
    SpeechRecognizer recognizer(configurationFor(runtime("script")));
    const std::vector<float> samples = SyntheticSpeech::render(3.0, {{0.5, 2.0}});
    std::stop_source stop;
    // The stop is requested before the call starts, so transcription must throw
    // `CancellationError` rather than return.
    stop.request_stop();
    EXPECT_THROW(recognizer.transcribe(samples, transcriberOptions(), stop.get_token()), Platform::CancellationError);

    DecodingOptions translate = transcriberOptions();
    translate.task = DecodingTask::translate;
    EXPECT_THROW(recognizer.transcribe(samples, translate), SpeechRuntimeError);
    DecodingOptions klingon = transcriberOptions();
    // A language the tokenizer has no token for is refused with `missingSpecialToken`, and the
    // message names the token.
    klingon.language = "tlh";
    try {
        recognizer.transcribe(samples, klingon);
        ADD_FAILURE() << "accepted";
    } catch (const SpeechRuntimeError& error) {
        EXPECT_EQ(error.errorCase(), SpeechRuntimeError::Case::missingSpecialToken);
        EXPECT_STREQ(error.what(), "Tokenizer lacks the special token <|tlh|>");
    }
    // Empty samples give an empty result list, not an error.
    EXPECT_TRUE(recognizer.transcribe(std::vector<float>{}, transcriberOptions()).empty());

    // After `unload`, transcription throws; after `load` it works again on the same object.
    recognizer.unload();
    EXPECT_FALSE(recognizer.loaded());
    EXPECT_THROW(recognizer.transcribe(samples, transcriberOptions()), SpeechRuntimeError);
    recognizer.load();
    EXPECT_EQ(recognizer.transcribe(samples, transcriberOptions()).size(), 1u);
    EXPECT_THROW(SpeechRecognizer(downloading(runtime("script"))), SpeechRuntimeError);
}
