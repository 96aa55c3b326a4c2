/*
 * Tests loadAudio and audioHeaderDuration against generated fixtures and hand-built files. Decoded
 * output is checked as 16 kHz mono floats in three ways: lengths are compared with 80000 samples
 * for five seconds, pitch is measured with a one-bin DFT, and the 16 kHz WAV fixtures are matched
 * bit for bit against their stored integers. The failure tests expect each bad input to throw an
 * AudioError of a given kind that names the file. They also expect a header duration only where
 * the header is still readable, and a CancellationError rather than an AudioError when a stop was
 * requested first.
 */
#include "FineTuneData/AudioDecoding.hpp"

#include "AudioTestFixtures.hpp"
#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/SeededRandom.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>

using FineTuneData::AudioError;
using FineTuneData::audioHeaderDuration;
using FineTuneData::loadAudio;
using AudioTestFixtures::generatedAudio;
using AudioTestFixtures::TemporaryFolder;
using AudioTestFixtures::writeBytes;

namespace {

// Amplitude of the sine at `frequency` in samples [begin, end) at 16 kHz (one DFT bin; the tests
// use windows holding whole periods of every tone they look at).
double amplitudeAt(const std::vector<float>& samples, double frequency, std::size_t begin, std::size_t end) {
    std::complex<double> sum = 0;
    for (std::size_t n = begin; n < end; ++n) {
        // The phase counts from begin, so each window starts at phase zero; 16000.0 is the decoded
        // sample rate the tests expect.
        const double phase = -2 * std::numbers::pi * frequency * static_cast<double>(n - begin) / 16000.0;
        sum += static_cast<double>(samples[n]) * std::polar(1.0, phase);
    }
    // Scaling by 2/N turns the bin's magnitude into the sine's peak: a 0.5-amplitude 1 kHz tone
    // over 48000 samples sums to 0.5·48000/2 = 12000, and 2·12000/48000 gives back 0.5.
    return 2 * std::abs(sum) / static_cast<double>(end - begin);
}

// The 16-bit samples of a canonical 44-byte-header WAV file.
std::vector<std::int16_t> pcm16Samples(const std::filesystem::path& file) {
    const std::string bytes = Platform::Files::read(file);
    // EXPECT rather than ASSERT, since gtest's ASSERT macros only work in functions returning
    // void; a wrong header still lets the copy below run.
    EXPECT_EQ(bytes.substr(36, 4), "data");
    // Everything after byte 44 is taken as samples: a 5 s mono file of 160044 bytes gives (160044
    // − 44) / 2 = 80000 samples.
    std::vector<std::int16_t> samples((bytes.size() - 44) / 2);
    std::memcpy(samples.data(), bytes.data() + 44, samples.size() * 2);
    return samples;
}

std::string truncatedCopy(const std::filesystem::path& file, double fraction) {
    const std::string bytes = Platform::Files::read(file);
    // Setting the low bit makes the length odd, so the cut never falls on a two-byte boundary: a
    // 1000-byte file at 0.4 gives 400 | 1 = 401 bytes.
    return bytes.substr(0, static_cast<std::size_t>(static_cast<double>(bytes.size()) * fraction) | 1);
}

}  // namespace

TEST(AudioDecoding, EveryContainerGivesTheRightLengthPitchAndMean) {
    struct Case {
        const char* file;
        double at1000;  // expected amplitude of the 1 kHz tone in the mono result
        double at250;   // of the 250 Hz tone (right channel of the stereo fixtures)
    };
    // Mono fixtures carry the 1 kHz tone at 0.5. The rows with 0.25 for both tones average a 0.5
    // left channel at 1 kHz with a 0.5 right channel at 250 Hz, which halves each tone.
    const Case cases[] = {
        {"tone-16k-mono.wav", 0.5, 0},    {"tone-16k-stereo.wav", 0.25, 0.25}, {"tone-44k-mono.wav", 0.5, 0},
        {"tone-44k-stereo.wav", 0.25, 0.25}, {"tone-48k-mono.wav", 0.5, 0},   {"tone-48k-stereo.wav", 0.25, 0.25},
        {"tone.flac", 0.25, 0.25},        {"tone.mp3", 0.25, 0.25},            {"tone.m4a", 0.25, 0.25},
        {"tone.ogg", 0.25, 0.25},         {"tone.opus", 0.25, 0.25},           {"tone.mp4", 0.25, 0.25},
        {"tone.webm", 0.25, 0.25},
        // Containers written to a pipe state no length; the header's length is measured instead.
        {"tone-piped.webm", 0.25, 0.25},  {"tone-piped.mkv", 0.25, 0.25},      {"tone-piped.flac", 0.25, 0.25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto file = generatedAudio() / c.file;
        const std::vector<float> samples = loadAudio(file);
        // 5 s at 16 kHz is 80000 samples, and 800 is 1 % of that.
        EXPECT_NEAR(static_cast<double>(samples.size()), 80000.0, 800.0);  // 5 s within 1 %
        const auto header = audioHeaderDuration(file);
        ASSERT_TRUE(header.has_value());
        EXPECT_NEAR(*header, 5.0, 0.05);
        // amplitudeAt reads up to index 64000, so a short result must stop the case here instead
        // of reading out of range.
        ASSERT_GE(samples.size(), 64000u);
        // Seconds 1 to 4: whole periods of 1000, 250, 900 and 1100 Hz.
        EXPECT_NEAR(amplitudeAt(samples, 1000, 16000, 64000), c.at1000, 0.02);
        EXPECT_NEAR(amplitudeAt(samples, 250, 16000, 64000), c.at250, 0.02);
        // 900 and 1100 Hz lie 10 % either side of the tone, so a wrong resampling ratio would move
        // energy into these bins.
        EXPECT_LT(amplitudeAt(samples, 900, 16000, 64000), 0.005);
        EXPECT_LT(amplitudeAt(samples, 1100, 16000, 64000), 0.005);
    }
}

TEST(AudioDecoding, SixteenKilohertzMonoIsTheIntegerSamplesOver32768) {
    const auto file = generatedAudio() / "tone-16k-mono.wav";
    const std::vector<std::int16_t> pcm = pcm16Samples(file);
    const std::vector<float> samples = loadAudio(file);
    ASSERT_EQ(samples.size(), pcm.size());
    for (std::size_t i = 0; i < pcm.size(); ++i) {
        // Exact equality means no resampling or dither on this path: the integer 16384 must come
        // back as exactly 0.5f.
        ASSERT_EQ(samples[i], static_cast<float>(pcm[i]) / 32768.0f) << "sample " << i;
    }
}

TEST(AudioDecoding, SixteenKilohertzStereoIsThePerFrameMean) {
    const auto file = generatedAudio() / "tone-16k-stereo.wav";
    const std::vector<std::int16_t> pcm = pcm16Samples(file);
    const std::vector<float> samples = loadAudio(file);
    ASSERT_EQ(samples.size() * 2, pcm.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // The expected value is built in float in this order (scale each channel, add, halve), and
        // ASSERT_EQ demands that exact bit pattern.
        const float sum = static_cast<float>(pcm[2 * i]) / 32768.0f + static_cast<float>(pcm[2 * i + 1]) / 32768.0f;
        ASSERT_EQ(samples[i], sum / 2.0f) << "frame " << i;
    }
}

TEST(AudioDecoding, SpeechDecodesToTheSameLengthFromEveryCopy) {
    const auto reference = loadAudio(generatedAudio() / "speech-ru-22k.wav");
    ASSERT_GT(reference.size(), 16000u);
    double energy = 0;
    for (const float s : reference) {
        energy += static_cast<double>(s) * s;
    }
    // A mean square above 1e-4 (RMS above 0.01) rules out a decode that yields the right length of
    // silence.
    EXPECT_GT(energy / static_cast<double>(reference.size()), 1e-4);
    for (const char* copy : {"speech-ru-44k-stereo.wav", "speech-ru.mp3"}) {
        SCOPED_TRACE(copy);
        // Each copy must land within 1 % of the 22 kHz mono reference's sample count, whatever its
        // rate, channel count or codec.
        EXPECT_NEAR(static_cast<double>(loadAudio(generatedAudio() / copy).size()),
                    static_cast<double>(reference.size()), static_cast<double>(reference.size()) * 0.01);
    }
}

TEST(AudioDecoding, FloatSamplesComeBackUnchangedAndNonFiniteOnesAsZero) {
    const std::vector<float> stored = {0.25f, -1.5f, std::numeric_limits<float>::quiet_NaN(),
                                       std::numeric_limits<float>::infinity(), 1e-9f, -0.0f};
    std::string wav = "RIFF";
    const auto put32 = [&](std::uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](std::uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    // The RIFF size counts everything after its own field: 36 header bytes plus 4 bytes per stored
    // float.
    put32(static_cast<std::uint32_t>(36 + stored.size() * 4));
    wav += "WAVEfmt ";
    put32(16);
    put16(3);  // IEEE float
    put16(1);
    put32(16000);
    // Byte rate is 16000 frames × 4 bytes and block align is 4, matching one 32-bit float channel.
    put32(64000);
    put16(4);
    put16(32);
    wav += "data";
    put32(static_cast<std::uint32_t>(stored.size() * 4));
    wav.append(reinterpret_cast<const char*>(stored.data()), stored.size() * 4);

    TemporaryFolder folder;
    writeBytes(folder / "float.wav", wav);
    // NaN and infinity come back as zero, while the out-of-range −1.5 is not clipped.
    EXPECT_EQ(loadAudio(folder / "float.wav"), (std::vector<float>{0.25f, -1.5f, 0.0f, 0.0f, 1e-9f, -0.0f}));
}

TEST(AudioDecoding, OddFileNamesAreReadAsLocalFiles) {
    TemporaryFolder folder;
    const auto bytes = Platform::Files::read(generatedAudio() / "tone-16k-mono.wav");
    // Names shaped like protocol prefixes, or holding spaces and quotes, must still open as the
    // plain file of that name.
    for (const char* name : {"concat:tone.wav", "pipe:0", "http:example.wav", "с пробелом и «кавычками».wav"}) {
        SCOPED_TRACE(name);
        writeBytes(folder / name, bytes);
        EXPECT_EQ(loadAudio(folder / name).size(), 80000u);
        // The header of the copied WAV gives exactly 5.0 s, so an exact comparison is used.
        EXPECT_EQ(audioHeaderDuration(folder / name), 5.0);
    }
}

TEST(AudioDecoding, BadFilesGiveAClearErrorNamingTheFile) {
    TemporaryFolder folder;
    const auto& audio = generatedAudio();
    // A playlist and a concat script that would pull in a real recording beside them.
    std::filesystem::copy_file(audio / "tone-16k-mono.wav", folder / "real.wav");
    // The playlist and the concat script both name real.wav beside them. They must fail as
    // notMedia rather than decode the recording they point at.
    writeBytes(folder / "playlist.mp3",
               "#EXTM3U\n#EXT-X-TARGETDURATION:5\n#EXTINF:5,\nreal.wav\n#EXT-X-ENDLIST\n");
    writeBytes(folder / "script.wav", "ffconcat version 1.0\nfile real.wav\n");
    writeBytes(folder / "empty.wav", "");
    writeBytes(folder / "notes.mp3", "Это не звук, а просто текст.\n");
    std::string noise(20000, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) {
        // A fixed formula fills the bytes, so every run writes the same content.
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    writeBytes(folder / "noise.m4a", noise);
    writeBytes(folder / "cut.mp3", truncatedCopy(audio / "tone.mp3", 0.4));
    writeBytes(folder / "cut.flac", truncatedCopy(audio / "tone.flac", 0.4));
    writeBytes(folder / "cut.wav", truncatedCopy(audio / "tone-44k-stereo.wav", 0.4));
    writeBytes(folder / "cut.m4a", truncatedCopy(audio / "tone.m4a", 0.4));
    // A directory with an audio-like name must fail as cannotOpen, the same as a missing file.
    std::filesystem::create_directory(folder / "folder.wav");
    std::filesystem::copy_file(audio / "video-only.mp4", folder / "video-only.mp4");

    struct Case {
        const char* name;
        AudioError::Case kind;
        bool headerReadable;
    };
    // headerReadable says whether audioHeaderDuration still finds a length. Truncated MP3, FLAC
    // and WAV keep their headers, while the M4A loses its index with its tail.
    const Case cases[] = {
        {"missing.wav", AudioError::Case::cannotOpen, false},
        {"folder.wav", AudioError::Case::cannotOpen, false},
        {"empty.wav", AudioError::Case::notMedia, false},
        {"notes.mp3", AudioError::Case::notMedia, false},
        {"noise.m4a", AudioError::Case::notMedia, false},
        {"playlist.mp3", AudioError::Case::notMedia, false},
        {"script.wav", AudioError::Case::notMedia, false},
        {"video-only.mp4", AudioError::Case::noAudio, false},
        {"cut.mp3", AudioError::Case::damaged, true},
        {"cut.flac", AudioError::Case::damaged, true},
        {"cut.wav", AudioError::Case::damaged, true},
        {"cut.m4a", AudioError::Case::notMedia, false},  // its index sits at the end that is missing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder / c.name;
        // A decode that succeeds is itself a failure here. Any exception other than AudioError
        // escapes and fails the test.
        try {
            loadAudio(file);
            ADD_FAILURE() << "decoded without an error";
        } catch (const AudioError& error) {
            EXPECT_EQ(error.kind(), c.kind) << error.what();
            EXPECT_EQ(error.file(), file);
            // The message must contain the file's name, so a user can tell which input was bad.
            EXPECT_NE(std::string(error.what()).find(c.name), std::string::npos) << error.what();
        }
        EXPECT_EQ(audioHeaderDuration(file).has_value(), c.headerReadable);
    }
}

TEST(AudioDecoding, AHeaderClaimingMoreThanTheFileHoldsIsBelievedOnlyAsFarAsTheFileGoes) {
    // An AIFF file whose header claims an hour of 16-bit 16 kHz mono and that holds one second.
    auto bigEndian = [](std::uint32_t value, int size) {
        std::string bytes;
        for (int i = size - 1; i >= 0; --i) {
            bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
        return bytes;
    };
    const std::string sixteenKilohertz("\x40\x0C\xFA\0\0\0\0\0\0\0", 10);  // 80-bit extended
    // COMM chunk: 1 channel, 16000 × 3600 = 57,600,000 frames (an hour at 16 kHz), 16 bits, then
    // the rate. That is 18 bytes in all.
    const std::string common = bigEndian(1, 2) + bigEndian(16000 * 3600, 4) + bigEndian(16, 2) + sixteenKilohertz;
    // SSND chunk: zero offset and block size, then 32000 bytes, which is 16000 16-bit frames, or
    // one second.
    const std::string sound = bigEndian(0, 4) + bigEndian(0, 4) + std::string(32000, '\1');
    const std::string body = "AIFFCOMM" + bigEndian(static_cast<std::uint32_t>(common.size()), 4) + common + "SSND" +
                             bigEndian(static_cast<std::uint32_t>(sound.size()), 4) + sound;
    TemporaryFolder folder;
    const auto file = folder / "claims.aiff";
    writeBytes(file, "FORM" + bigEndian(static_cast<std::uint32_t>(body.size()), 4) + body);

    const auto seconds = audioHeaderDuration(file);
    ASSERT_TRUE(seconds.has_value());
    // The header's claim is cut to the bytes actually present: 32000 bytes give 1 s, not 3600 s.
    EXPECT_NEAR(*seconds, 1.0, 0.01);
    try {
        loadAudio(file);
        ADD_FAILURE() << "decoded";
    } catch (const AudioError& error) {
        EXPECT_EQ(error.kind(), AudioError::Case::damaged) << error.what();
    }
}

TEST(AudioDecoding, AStopRequestedBeforehandCancelsInsteadOfFailing) {
    std::stop_source stop;
    stop.request_stop();
    // The stop was requested before the call, so the decoder must report cancellation rather than
    // any AudioError.
    EXPECT_THROW(loadAudio(generatedAudio() / "tone.mp3", stop.get_token()), Platform::CancellationError);
}

TEST(AudioDecoding, DamagedCopiesEitherDecodeOrFailCleanly) {
    TemporaryFolder folder;
    FineTuneData::SeededRandom random(20261109);
    for (const char* name : {"tone-44k-stereo.wav", "tone.mp3", "tone.m4a", "tone.ogg", "tone.flac", "tone.webm"}) {
        const std::string original = Platform::Files::read(generatedAudio() / name);
        // 6 files × 12 copies, each with 8 random byte overwrites; the fixed seed makes every run
        // damage the same bytes.
        for (int copy = 0; copy < 12; ++copy) {
            SCOPED_TRACE(std::string(name) + " copy " + std::to_string(copy));
            std::string damaged = original;
            // Most damage lands in the first kilobytes, where the headers and indexes are.
            for (int hit = 0; hit < 8; ++hit) {
                // Even hits are limited to the first 4096 bytes, or the whole file if it is
                // shorter; odd hits may land anywhere.
                const std::uint64_t span = hit % 2 == 0 ? std::min<std::uint64_t>(4096, damaged.size()) : damaged.size();
                damaged[random.next(span)] = static_cast<char>(random.next(std::uint64_t{256}));
            }
            const auto file = folder / (std::to_string(copy) + "-" + name);
            writeBytes(file, damaged);
            try {
                // A damaged copy may still decode, but then every sample must be finite.
                const std::vector<float> samples = loadAudio(file);
                for (const float s : samples) {
                    ASSERT_TRUE(std::isfinite(s));
                }
            } catch (const AudioError& error) {
                EXPECT_EQ(error.file(), file);
            }
            // The result is ignored. The call only has to return, since an exception escaping it
            // fails the test.
            audioHeaderDuration(file);
        }
    }
}
