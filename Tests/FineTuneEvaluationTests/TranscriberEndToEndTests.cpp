// The transcriber on the real speech runtime: a script checkpoint written into a template runtime,
// transcribed from a WAV file and timed from samples.
#include <gtest/gtest.h>

#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <FineTuneData/WavFile.hpp>
#include <FineTuneEvaluation/Transcriber.hpp>
#include <Platform/CancellationError.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>
#include <algorithm>
#include <stop_token>
#include <string>
#include <vector>

#include "../Support/ScriptModel.hpp"
#include "../Support/SyntheticSpeech.hpp"
#include "../Support/TempFolder.hpp"
#include "../Support/TorchThreads.hpp"

namespace {

namespace fs = std::filesystem;
using FineTuneEvaluation::Transcriber;

// Nine words separated by eight spaces; punctuation stays attached to its word, as the runtime's
// word texts keep it.
const std::string scriptText = "Привет, мир. Это проверка: слова сказаны чётко и ясно!";

// The script's words as the runtime gives them: split at spaces, each with its leading space.
std::vector<std::string> scriptWords() {
    std::vector<std::string> words;
    std::size_t start = 0;
    while (start < scriptText.size()) {
        // find returns npos after the last space; min clamps that to the text's size, so the last
        // word " ясно!" runs to the end and start then passes size, ending the loop.
        const std::size_t end = std::min(scriptText.find(' ', start), scriptText.size());
        words.push_back(" " + scriptText.substr(start, end - start));
        start = end + 1;
    }
    return words;
}

class TranscriberEndToEnd : public ::testing::Test {
protected:
    // Runs once for the whole suite, so every test of the fixture shares one checkpoint and one
    // generated runtime; the runtime folder must exist before any Transcriber is constructed on
    // it.
    static void SetUpTestSuite() {
        TorchThreads::limitForTests();
        folder_ = new TempFolder("transcriber-e2e");
        // The words are spread over 8 s, which the timing checks on the 9 s clip below rely on.
        ScriptModel::write(*folder_ / "checkpoint", {.text = scriptText, .spreadSeconds = 8.0});
        DarrowvaneCore::TemplateRuntimeGenerator::generate({*folder_ / "checkpoint", *folder_ / "runtime", 4, {}});
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // A raw pointer so the folder lives from SetUpTestSuite to TearDownTestSuite instead of being
    // made per test.
    static TempFolder* folder_;
};

TempFolder* TranscriberEndToEnd::folder_ = nullptr;

TEST_F(TranscriberEndToEnd, ScriptModelGivesItsTextFromAFileAndItsTimedWordsFromSamples) {
    constexpr double seconds = 9.0;
    const std::vector<float> samples = SyntheticSpeech::render(seconds, SyntheticSpeech::regularBursts(seconds, 0.4));
    const fs::path wav = *folder_ / "speech.wav";
    // The same samples go to transcribe() through this WAV file and to words() directly, so both
    // paths see identical audio.
    FineTuneData::AudioClip::write(samples, wav);

    Transcriber transcriber(*folder_ / "runtime");
    EXPECT_EQ(transcriber.runtime(), *folder_ / "runtime");
    // Word texts carry their own leading spaces; the text is returned untrimmed.
    EXPECT_EQ(transcriber.transcribe(wav), " " + scriptText);

    const std::vector<FineTuneData::TimedWord> words = transcriber.words(samples);
    std::vector<std::string> texts;
    for (const FineTuneData::TimedWord& word : words) {
        texts.push_back(word.text);
    }
    EXPECT_EQ(texts, scriptWords());
    double previousStart = 0;
    for (std::size_t i = 0; i < words.size(); ++i) {
        SCOPED_TRACE(words[i].text);
        EXPECT_GE(words[i].start, previousStart);
        EXPECT_LE(words[i].start, words[i].end);
        // No word may end past the clip's 9 s, and starts must not decrease from one word to the
        // next.
        EXPECT_LE(words[i].end, seconds);
        previousStart = words[i].start;
    }
    // The script's attention spreads the words over the first 8 s.
    ASSERT_FALSE(words.empty());
    EXPECT_LT(words.front().start, 1.0);
    // With the words spread over 8 s, the first starts within the first second and the last after
    // 5 s.
    EXPECT_GT(words.back().start, 5.0);

    std::stop_source stop;
    // A token stopped before the call makes both transcribe and words throw CancellationError,
    // although the transcriber is still loaded.
    stop.request_stop();
    EXPECT_THROW(transcriber.transcribe(wav, stop.get_token()), Platform::CancellationError);
    EXPECT_THROW(transcriber.words(samples, stop.get_token()), Platform::CancellationError);

    // After unload() a call must throw SpeechRuntimeError with the unloaded case; returning
    // normally records a failure.
    transcriber.unload();
    try {
        transcriber.words(samples);
        ADD_FAILURE() << "an unloaded transcriber still transcribed";
    } catch (const SpeechRuntime::SpeechRuntimeError& error) {
        EXPECT_EQ(error.errorCase(), SpeechRuntime::SpeechRuntimeError::Case::unloaded) << error.what();
    }
}

}  // namespace
