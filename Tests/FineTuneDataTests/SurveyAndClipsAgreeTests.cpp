// The survey and the clip builder judge the same recordings alike: what the survey counts, the
// builder cuts; what the builder leaves out, the survey reports. Recordings are real files made by
// the fixture script, in real folders.
#include "AudioTestFixtures.hpp"

#include "FineTuneData/AudioDecoding.hpp"
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/ClientDatasetSummary.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "FineTuneData/Manifest.hpp"
#include "Platform/Files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace FineTuneData;
namespace fs = std::filesystem;
using AudioTestFixtures::generatedAudio;
using AudioTestFixtures::TemporaryFolder;
using AudioTestFixtures::writeBytes;

namespace {

const std::string subtitles = "1\n00:00:00,000 --> 00:00:02,000\nпервая фраза\n\n"
                              "2\n00:00:02,500 --> 00:00:04,500\nвторая фраза\n";

// A copy of a fixture whose data chunk declares `size` bytes, as writers that never came back to
// fill the size in leave it.
std::string waveWithDataSize(const fs::path& fixture, std::uint32_t size) {
    std::string bytes = Platform::Files::read(fixture);
    const std::size_t data = bytes.find("data");
    EXPECT_NE(data, std::string::npos);
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[data + 4 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
    return bytes;
}

bool hasProblem(const InputSurvey& survey, InputSurvey::Problem::Case wanted) {
    const auto problems = survey.problems();
    return std::any_of(problems.begin(), problems.end(),
                       [&](const InputSurvey::Problem& p) { return p.problemCase == wanted; });
}

}  // namespace

TEST(SurveyAndClipsAgree, OnTheLengthOfRecordingsWhoseHeaderStatesNone) {
    struct Case {
        std::string name;
        std::string file;  // in the input folder, beside its subtitles
        std::function<std::string()> bytes;
    };
    const auto fixture = [](const char* name) { return [name] { return Platform::Files::read(generatedAudio() / name); }; };
    const Case cases[] = {
        {"WebM written to a pipe", "talk.webm", fixture("tone-piped.webm")},
        {"Matroska written to a pipe", "talk.mkv", fixture("tone-piped.mkv")},
        {"FLAC written to a pipe", "talk.flac", fixture("tone-piped.flac")},
        {"WAVE whose data size was never filled in", "talk.wav",
         [] { return waveWithDataSize(generatedAudio() / "tone-16k-mono.wav", 0); }},
        {"WAVE streamed with the largest size", "talk.wav",
         [] { return waveWithDataSize(generatedAudio() / "tone-16k-mono.wav", 0xFFFFFFFF); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        const fs::path input = folder / "input";
        fs::create_directories(input);
        writeBytes(input / c.file, c.bytes());
        writeBytes(input / "talk.srt", subtitles);

        const double decoded = static_cast<double>(loadAudio(input / c.file).size()) / audioSampleRate;
        EXPECT_NEAR(decoded, 5.0, 0.05);
        const InputSurvey survey = InputSurvey::scan(input);
        const auto usable = survey.usable();
        EXPECT_EQ(usable.size(), 1u);
        if (!usable.empty()) {
            EXPECT_NEAR(*usable.front().duration, decoded, 0.05);
        }
        EXPECT_FALSE(hasProblem(survey, InputSurvey::Problem::Case::nothingReadable));
        EXPECT_TRUE(survey.unreadable().empty());

        const ClientDataset dataset{folder / "data", ClientDataset::Options()};
        ClientDataset::Summary summary;
        const auto clips = dataset.clips(input, "train", nullptr, summary, [](const std::string&) {});
        EXPECT_EQ(summary.recordings, 1);
        EXPECT_FALSE(clips.empty());
    }
}

TEST(SurveyAndClipsAgree, RecordingsWhoseNamesAreNotTextAreReportedAndLeftOut) {
    TemporaryFolder folder;
    const fs::path input = folder / "input";
    fs::create_directories(input);
    const std::string tone = Platform::Files::read(generatedAudio() / "tone-16k-mono.wav");
    // Bytes that old archives and other systems leave in names; read as text, each of these
    // stems is one or two U+FFFD, so a lossy reading would make one recording of several.
    const std::vector<std::string> badStems{"\xff\xfe", "\xd0", "\xff", "\xfe"};
    for (const std::string& stem : badStems) {
        writeBytes(input / (stem + ".wav"), tone);
        writeBytes(input / (stem + ".srt"), subtitles);
    }
    writeBytes(input / "\xfe\xff.wav", tone);  // no text: left out as any recording without one
    writeBytes(input / "Разговор.wav", tone);
    writeBytes(input / "Разговор.srt", subtitles);

    const InputSurvey survey = InputSurvey::scan(input);
    ASSERT_EQ(survey.recordings.size(), 6u) << "every file is listed as a recording of its own";
    ASSERT_EQ(survey.usable().size(), 1u);
    EXPECT_EQ(survey.usable().front().name, "Разговор.wav");
    EXPECT_EQ(survey.withInvalidName().size(), badStems.size());
    EXPECT_EQ(survey.withoutTranscript().size(), 1u);
    EXPECT_EQ(survey.usable().size() + survey.withoutTranscript().size() + survey.unreadable().size() +
                  survey.withInvalidName().size(),
              survey.recordings.size())
        << "no recording is left out of every list";
    const auto problems = survey.problems();
    EXPECT_NE(std::find(problems.begin(), problems.end(),
                        InputSurvey::Problem{InputSurvey::Problem::Case::invalidNames, 4, 0}),
              problems.end());

    const ClientDataset dataset{folder / "data", ClientDataset::Options()};
    ClientDataset::Summary summary;
    std::vector<std::string> log;
    const auto clips = dataset.clips(input, "train", nullptr, summary,
                                     [&](const std::string& line) { log.push_back(line); });
    EXPECT_EQ(summary.recordings, 1);
    EXPECT_EQ(summary.skippedRecordings, 4);
    ASSERT_EQ(log.size(), 4u);
    for (const std::string& line : log) {
        EXPECT_TRUE(line.starts_with("skipping ")) << line;
        EXPECT_TRUE(line.ends_with(": its name is not valid UTF-8 text; rename the file to use it")) << line;
        EXPECT_TRUE(ClientDataset::nameIsText(line)) << "the log holds text only";
    }
    // The recordings the manifest names are the ones the survey counts, byte for byte.
    Manifest::write(clips, folder / "train.jsonl");
    for (const ClipRecord& clip : Manifest::read(folder / "train.jsonl")) {
        EXPECT_EQ(clip.recording, "Разговор");
    }
}
