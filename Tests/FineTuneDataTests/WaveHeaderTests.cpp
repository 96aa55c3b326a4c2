/*
 * Tests waveHeaderDuration, which reads a WAV file's duration from its chunk headers, and checks
 * that it agrees with audioHeaderDuration and ClientDataset::audioDuration. The helpers build RIFF
 * files byte by byte so each case can vary one field. Sample rates under 1000 Hz are refused by
 * every reader and by loadAudio. loadAudio also refuses data far shorter than declared, but it
 * accepts data a few bytes short and the lengths that streaming writers leave.
 */
#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/WaveHeader.hpp"

#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace FineTuneData;

namespace {

// Emits the lowest `size` bytes of value, lowest first: littleEndian(16, 4) gives bytes 0x10, 0,
// 0, 0.
std::string littleEndian(std::uint32_t value, int size) {
    std::string bytes;
    for (int i = 0; i < size; ++i) {
        bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
    return bytes;
}

std::string formatChunk(std::uint32_t tag, std::uint32_t channels, std::uint32_t rate, std::uint32_t bits) {
    // Block align and byte rate are derived as a consistent header states them: stereo 16-bit is 2
    // × 16 / 8 = 4 bytes per frame, 64,000 bytes per second at 16 kHz.
    const std::uint32_t blockAlign = channels * bits / 8;
    return "fmt " + littleEndian(16, 4) + littleEndian(tag, 2) + littleEndian(channels, 2) + littleEndian(rate, 4) +
           littleEndian(rate * blockAlign, 4) + littleEndian(blockAlign, 2) + littleEndian(bits, 2);
}

std::string wave(const std::string& chunks) {
    // The RIFF size counts the 4-byte WAVE tag plus every chunk after it.
    return "RIFF" + littleEndian(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}

}  // namespace

TEST(WaveHeader, DeclaredLengthOfUncompressedFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<double> seconds;
    };
    const std::string stereo16k = formatChunk(1, 2, 16000, 16);
    // Expected seconds are data bytes over byte rate: 64,000 / 64,000 = 1.0. The float case is
    // 16,000 bytes at 8,000 × 4 = 32,000 per second, 0.5. Its odd-sized LIST chunk is followed by
    // a pad byte the reader must skip. Declared sizes that are too large or zero fall back to the
    // 32,000 bytes present, 0.5 s.
    const Case cases[] = {
        {"stereo PCM", wave(stereo16k + "data" + littleEndian(64000, 4) + std::string(64000, '\1')), 1.0},
        {"float, after a LIST chunk with odd size",
         wave("LIST" + littleEndian(3, 4) + "abc" + std::string(1, '\0') + formatChunk(3, 1, 8000, 32) + "data" +
              littleEndian(16000, 4) + std::string(16000, '\0')),
         0.5},
        {"declared longer than the file: what is there", wave(stereo16k + "data" + littleEndian(1000000, 4) +
                                                              std::string(32000, '\0')),
         0.5},
        {"size 0, left by a write that never finished: what is there",
         wave(stereo16k + "data" + littleEndian(0, 4) + std::string(32000, '\0')), 0.5},
        {"compressed format is left to a demuxer",
         wave(formatChunk(2, 1, 8000, 4) + "data" + littleEndian(100, 4) + std::string(100, '\0')), std::nullopt},
        {"data before fmt", wave("data" + littleEndian(4, 4) + "abcd" + stereo16k), std::nullopt},
        {"zero sample rate", wave(formatChunk(1, 1, 0, 16) + "data" + littleEndian(4, 4) + "abcd"), std::nullopt},
        {"not RIFF", "RIFX" + std::string(40, '\0'), std::nullopt},
        {"truncated header", "RIFF\x10\0\0\0WAVEfmt ", std::nullopt},
        {"empty", "", std::nullopt},
    };
    TempFolder folder("wave-header");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.write("x.wav", c.bytes);
        EXPECT_EQ(waveHeaderDuration(file), c.seconds);
    }
}

TEST(WaveHeader, AgreesWithTheDemuxer) {
    TempFolder folder("wave-agrees");
    const auto file = folder.write(
        "x.wav", wave(formatChunk(1, 1, 22050, 16) + "data" + littleEndian(2 * 33075, 4) + std::string(2 * 33075, '\3')));
    ASSERT_TRUE(audioHeaderDuration(file).has_value());
    EXPECT_DOUBLE_EQ(*waveHeaderDuration(file), *audioHeaderDuration(file));
    EXPECT_DOUBLE_EQ(*ClientDataset::audioDuration(file), 1.5);
}

TEST(WaveHeader, SampleRatesNoRecordingHasAreRefused) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        bool refused;
    };
    // 1000 Hz is the lowest rate accepted; 999 Hz is already refused.
    const Case cases[] = {{"1 Hz", 1, true}, {"999 Hz", 999, true}, {"1000 Hz", 1000, false}};
    TempFolder folder("wave-rates");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 2,500 frames: at 1 Hz these few kilobytes would stretch to 40 million samples.
        const auto file = folder.write("x.wav", wave(formatChunk(1, 1, c.rate, 16) + "data" + littleEndian(5000, 4) +
                                                     std::string(5000, '\1')));
        // A refused rate gives no duration from any of the three readers, and decoding fails as
        // notMedia naming the sample rate.
        if (c.refused) {
            EXPECT_FALSE(waveHeaderDuration(file).has_value());
            EXPECT_FALSE(audioHeaderDuration(file).has_value());
            EXPECT_FALSE(ClientDataset::audioDuration(file).has_value());
            try {
                loadAudio(file);
                ADD_FAILURE() << "decoded";
            } catch (const AudioError& error) {
                EXPECT_EQ(error.kind(), AudioError::Case::notMedia);
                EXPECT_NE(std::string(error.what()).find("sample rate"), std::string::npos) << error.what();
            }
        } else {
            EXPECT_DOUBLE_EQ(*ClientDataset::audioDuration(file), 2.5);
            // 2,500 frames at 1000 Hz last 2.5 s. The 40,000 expected is 2.5 s at 16,000 per
            // second, so loading yields that rate whatever the file's rate, within 16 samples.
            EXPECT_NEAR(static_cast<double>(loadAudio(file).size()), 40000, 16);
        }
    }
}

TEST(WaveHeader, DataEndingBeforeItsDeclaredSizeIsCutShort) {
    struct Case {
        const char* name;
        std::uint32_t declaredBytes;
        std::optional<std::size_t> samples;  // none: refused as cut short
    };
    const Case cases[] = {
        {"declares 100 s, holds 0.01 s", 3'200'000, std::nullopt},
        {"declares 2 s, holds 1 s", 64'000, std::nullopt},
        {"a few bytes short of what it declares", 32'064, 16000},
        {"unknown length left by a writer streaming to a pipe", 0xFFFFFFFF, 16000},
        {"unknown length as another such writer leaves it", 0x7FFFF000, 16000},
    };
    TempFolder folder("wave-cut");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The 100-second case holds only 320 bytes; every other case holds 32,000 bytes, 1 s at
        // 32,000 bytes per second.
        const std::size_t presentBytes = c.declaredBytes == 3'200'000 ? 320 : 32'000;
        const auto file = folder.write("x.wav", wave(formatChunk(1, 1, 16000, 16) + "data" +
                                                     littleEndian(c.declaredBytes, 4) + std::string(presentBytes, '\1')));
        // Accepted cases give all 16,000 samples present: 64 bytes short of the declared size
        // still passes, and both unknown-length markers read to the file's end.
        if (c.samples) {
            EXPECT_EQ(loadAudio(file).size(), *c.samples);
            continue;
        }
        // Half or less of the declared data is refused as damaged, with "cut short" in the
        // message.
        try {
            loadAudio(file);
            ADD_FAILURE() << "decoded";
        } catch (const AudioError& error) {
            EXPECT_EQ(error.kind(), AudioError::Case::damaged);
            EXPECT_NE(std::string(error.what()).find("cut short"), std::string::npos) << error.what();
        }
    }
}
