/*
 * Tests AudioClip::write, which stores float samples as a 16-bit WAV file, through its exact
 * bytes, an empty clip, a round trip through loadAudio, replacing a file and failing on unwritable
 * paths. The sizes checked here show a 44-byte header followed by two bytes per sample.
 */
#include "FineTuneData/WavFile.hpp"

#include "AudioTestFixtures.hpp"
#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/AudioError.hpp"
#include "Platform/Files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using FineTuneData::AudioError;
using FineTuneData::loadAudio;
namespace AudioClip = FineTuneData::AudioClip;
using AudioTestFixtures::TemporaryFolder;
using AudioTestFixtures::writeBytes;

TEST(WavFile, CanonicalHeaderAndClampedSamples) {
    TemporaryFolder folder;
    // The nested folders do not exist yet, so write must create them.
    const auto file = folder / "new/nested/clip.wav";
    // Values beyond ±1, a NaN and a tiny value are included so the expected bytes pin how each is
    // converted; eight samples make 16 data bytes.
    AudioClip::write({0.5f, -0.5f, 1.0f, -1.0f, 2.0f, -2.0f, std::numeric_limits<float>::quiet_NaN(), 1e-6f}, file);

    const std::string expected = std::string("RIFF") + std::string("\x34\x00\x00\x00", 4) + "WAVE" + "fmt " +
                                 std::string("\x10\x00\x00\x00\x01\x00\x01\x00", 8) +
                                 std::string("\x80\x3e\x00\x00\x00\x7d\x00\x00\x02\x00\x10\x00", 12) + "data" +
                                 std::string("\x10\x00\x00\x00", 4) +
                                 std::string("\x00\x40\x00\xc0\xff\x7f\x00\x80\xff\x7f\x00\x80\x00\x00\x00\x00", 16);
    EXPECT_EQ(Platform::Files::read(file), expected);
}

TEST(WavFile, EmptyClipIsAValidFileWithoutSamples) {
    TemporaryFolder folder;
    AudioClip::write({}, folder / "empty.wav");
    // 44 bytes is the header alone, and loading it gives no samples rather than an error.
    EXPECT_EQ(Platform::Files::read(folder / "empty.wav").size(), 44u);
    EXPECT_TRUE(loadAudio(folder / "empty.wav").empty());
}

TEST(WavFile, DecodingAWrittenClipGivesTheSamplesWithin16BitSteps) {
    // 48,000 samples; the 1.3 amplitude pushes peaks past ±1, so the comparison clamps them as
    // writing does.
    std::vector<float> samples(16000 * 3);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = 1.3f * std::sin(static_cast<float>(i) * 0.013f) * std::cos(static_cast<float>(i) * 0.0007f);
    }
    TemporaryFolder folder;
    AudioClip::write(samples, folder / "clip.wav");
    const std::vector<float> decoded = loadAudio(folder / "clip.wav");
    ASSERT_EQ(decoded.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // 1/32768 is one 16-bit step, the most quantisation may move a sample.
        ASSERT_NEAR(decoded[i], std::clamp(samples[i], -1.0f, 1.0f), 1.0 / 32768) << "sample " << i;
    }
}

TEST(WavFile, ReplacesAnExistingFile) {
    TemporaryFolder folder;
    writeBytes(folder / "clip.wav", std::string(100000, 'x'));
    AudioClip::write({0.25f}, folder / "clip.wav");
    // 46 = 44-byte header + one 2-byte sample, so none of the old 100,000 bytes remain.
    EXPECT_EQ(Platform::Files::read(folder / "clip.wav").size(), 46u);
}

TEST(WavFile, UnwritablePlacesFailNamingTheFileAndLeaveNothing) {
    TemporaryFolder folder;
    writeBytes(folder / "a-file", "x");
    std::filesystem::create_directory(folder / "a-folder.wav");
    // One target lies under a regular file, so its folder cannot be made; the other is an existing
    // folder with the file's name.
    for (const auto& target : {folder / "a-file/clip.wav", folder / "a-folder.wav"}) {
        SCOPED_TRACE(target.string());
        try {
            AudioClip::write({0.1f, 0.2f}, target);
            ADD_FAILURE() << "wrote without an error";
        } catch (const AudioError& error) {
            EXPECT_EQ(error.kind(), AudioError::Case::cannotWrite);
            EXPECT_NE(std::string(error.what()).find(target.string()), std::string::npos) << error.what();
        }
    }
    EXPECT_EQ(Platform::Files::read(folder / "a-file"), "x");
    EXPECT_TRUE(std::filesystem::is_directory(folder / "a-folder.wav"));
}
