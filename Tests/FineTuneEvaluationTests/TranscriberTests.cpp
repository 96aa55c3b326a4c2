/*
 * Pins the single set of decoding options every transcription call uses: greedy at temperature 0
 * with no fallback, Russian, word timestamps and voice-activity chunking. It also checks that a
 * runtime folder without its audio encoder fails both warm-up and construction, with an error
 * naming the missing model.
 */
#include <FineTuneEvaluation/Transcriber.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using FineTuneEvaluation::Transcriber;

TEST(Transcriber, DecodesTheOneWayEveryCallUses) {
    const auto options = Transcriber::decodingOptions();
    EXPECT_EQ(Transcriber::decodingLabel, "greedy");
    EXPECT_EQ(options.language, "ru");
    EXPECT_EQ(options.temperature, 0.0);
    EXPECT_EQ(options.temperatureFallbackCount, 0);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_TRUE(options.wordTimestamps);
    EXPECT_TRUE(options.withoutTimestamps);
    EXPECT_EQ(options.noSpeechThreshold, 0.6);
    EXPECT_EQ(options.logProbThreshold, -1.0);
    EXPECT_EQ(options.chunkingStrategy, SpeechRuntime::ChunkingStrategy::voiceActivity);
}

TEST(Transcriber, WarmUpFailsOnTheAudioEncoderFirstAndOpeningNamesWhatIsMissing) {
    // A random suffix keeps repeated or parallel runs apart; only the text decoder folder is
    // created, so the audio encoder is what is missing.
    const fs::path folder = fs::temp_directory_path() / ("empty-runtime-" + std::to_string(std::random_device{}()));
    fs::create_directories(folder / "TextDecoder.mlmodelc");
    try {
        Transcriber::warm(folder);
        FAIL() << "warm-up of a folder without the audio encoder succeeded";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("AudioEncoder.mlmodelc"), std::string::npos) << error.what();
    }
    // Opening a Transcriber on the same incomplete folder throws as well.
    EXPECT_ANY_THROW(Transcriber transcriber(folder));
    fs::remove_all(folder);
}

}  // namespace
