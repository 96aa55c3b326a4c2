/*
 * Tests InputSurvey, which scans a folder or a JSONL clip manifest for recordings and their
 * transcripts. It also covers the pieces the survey relies on: a fingerprint built from the file
 * size and a middle window, durations read from WAV headers, and ResourcePack loading. Recordings
 * are written as sparse WAV files whose header declares the length while the data stays a hole
 * with one marker in the middle. Hours of audio thus take no disk space, and different markers
 * give different fingerprints. The cases fix transcript precedence, which problems are reported
 * and in what order, the hour limits behind them, how copies count once, and the JSON form.
 */
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/DatasetError.hpp"
#include "FineTuneData/InputSurvey.hpp"
#include "FineTuneData/Manifest.hpp"
#include "FineTuneData/ResourcePack.hpp"
#include "Platform/ExternalProgram.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Sha256.hpp"

#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <sys/stat.h>

using namespace FineTuneData;
namespace fs = std::filesystem;
using Transcript = SourceRecording::Transcript;
using Problem = InputSurvey::Problem;

namespace {

// Stores the low size bytes of value, least significant byte first, which is the byte order of the
// RIFF header fields below.
void putLittleEndian(std::string& bytes, std::size_t offset, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

// A 16-bit mono WAV file whose header declares `frames` frames; the samples are a hole in a
// sparse file except for a marker in the middle, so hours of audio cost no disk space and each
// marker gives its own fingerprint.
fs::path writeSparseWav(const fs::path& file, std::uint32_t frames, const std::string& marker,
                        std::uint32_t sampleRate = 16000) {
    // Standard 44-byte header: RIFF size 36 plus the data bytes, a 16-byte fmt chunk, byte rate 2
    // × rate and block align 2 for 16-bit mono, then a data chunk of 2 bytes per frame.
    std::string header(44, '\0');
    header.replace(0, 4, "RIFF");
    putLittleEndian(header, 4, 36 + 2 * frames, 4);
    header.replace(8, 8, "WAVEfmt ");
    putLittleEndian(header, 16, 16, 4);
    putLittleEndian(header, 20, 1, 2);  // PCM
    putLittleEndian(header, 22, 1, 2);  // mono
    putLittleEndian(header, 24, sampleRate, 4);
    putLittleEndian(header, 28, 2 * sampleRate, 4);
    putLittleEndian(header, 32, 2, 2);
    putLittleEndian(header, 34, 16, 2);
    header.replace(36, 4, "data");
    putLittleEndian(header, 40, 2 * frames, 4);
    fs::create_directories(file.parent_path());
    {
        std::ofstream out(file, std::ios::binary);
        out << header;
    }
    // resize_file extends the file past the header without writing, leaving a hole. The marker
    // then goes at the middle byte; for example 44 + 2 × 16000 = 32044 bytes puts it at offset
    // 16022.
    const std::uintmax_t size = 44 + 2ull * frames;
    fs::resize_file(file, size);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(size / 2));
    out << marker;
    return file;
}

fs::path writeSeconds(const fs::path& file, double seconds, const std::string& marker) {
    // Frames are seconds × 16000, truncated, so 4 × 3600 s gives 230,400,000 frames.
    return writeSparseWav(file, static_cast<std::uint32_t>(seconds * 16000), marker);
}

}  // namespace

TEST(InputSurvey, FingerprintWindowIsTheMiddle64KiB) {
    TempFolder folder("fingerprint");
    struct Case {
        std::uint64_t size;
        std::uint64_t offset;
        std::uint64_t length;
    };
    // The expected window is the whole file up to 65536 bytes. Beyond that it is 65536 bytes
    // starting at (size − 65536) / 2, using integer division. So 65537 gives offset 0, 65538 gives
    // offset 1, and 1,000,000 gives 934464 / 2 = 467232.
    const Case cases[] = {{1, 0, 1}, {1000, 0, 1000}, {65536, 0, 65536}, {65537, 0, 65536},
                          {65538, 1, 65536}, {1'000'000, 467232, 65536}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string bytes(c.size, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // A non-constant fill, so the digest depends on where the window starts.
            bytes[i] = static_cast<char>((i * 7919) >> 3);
        }
        const fs::path file = folder.write("f.bin", bytes);
        const std::string window = bytes.substr(c.offset, c.length);
        EXPECT_EQ(SourceRecording::fingerprintOf(file), std::to_string(c.size) + "-" + Platform::Sha256::hex(window));
    }
    // The digest is the one sha256sum gives for that window.
    const std::string sum = Platform::runExternalProgram(
        {"sh", "-c", "tail -c +467233 \"$1\" | head -c 65536 | sha256sum", "sh", (folder / "f.bin").string()});
    EXPECT_EQ(*SourceRecording::fingerprintOf(folder / "f.bin"), "1000000-" + sum.substr(0, 64));

    // An empty file, a missing path, a folder and a FIFO each yield no fingerprint.
    EXPECT_FALSE(SourceRecording::fingerprintOf(folder.write("empty", "")));
    EXPECT_FALSE(SourceRecording::fingerprintOf(folder / "missing"));
    EXPECT_FALSE(SourceRecording::fingerprintOf(folder.path()));
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    EXPECT_FALSE(SourceRecording::fingerprintOf(folder / "fifo"));
}

TEST(InputSurvey, HeaderDurationsOfSparseFiles) {
    TempFolder folder("durations");
    // Durations come from the header alone. 230,400,000 frames at 16000 Hz give 14400 s, and 48000
    // frames at 8000 Hz give 6 s. Text or a missing file yields no value.
    EXPECT_EQ(ClientDataset::audioDuration(writeSeconds(folder / "a.wav", 4 * 3600, "a")), 4 * 3600.0);
    EXPECT_EQ(ClientDataset::audioDuration(writeSparseWav(folder / "b.wav", 48000, "b", 8000)), 6.0);
    EXPECT_FALSE(ClientDataset::audioDuration(folder.write("c.wav", "not audio")));
    EXPECT_FALSE(ClientDataset::audioDuration(folder / "missing.wav"));
}

TEST(InputSurvey, TranscriptKindsAndPrecedence) {
    TempFolder folder("kinds");
    // 31 s with a .txt is longText, while exactly 30 s stays text, so 30 s itself still counts as
    // short.
    writeSeconds(folder / "long.wav", 31, "1");
    folder.write("long.txt", "text");
    writeSeconds(folder / "exact.wav", 30, "2");
    folder.write("exact.txt", "text");
    writeSeconds(folder / "both.wav", 60, "3");
    // Subtitles outrank a plain text beside the same recording. A language-tagged name such as
    // variant.ru.vtt still matches, and so does an upper-case .TXT.
    folder.write("both.srt", "1\n00:00:00,000 --> 00:00:01,000\nда\n");
    folder.write("both.txt", "text");
    writeSeconds(folder / "variant.wav", 60, "4");
    folder.write("variant.ru.vtt", "WEBVTT\n");
    writeSeconds(folder / "upper.wav", 60, "5");
    folder.write("upper.TXT", "text");
    writeSeconds(folder / "none.wav", 60, "6");
    // broken.wav is not audio. It keeps the text kind and a fingerprint but has no duration, which
    // makes it unreadable.
    folder.write("broken.wav", "no audio here");
    folder.write("broken.txt", "text");
    // A block of a combined document outranks the subtitles beside the recording.
    writeSeconds(folder / "doc/timed.wav", 60, "7");
    folder.write("doc/timed.srt", "x");
    writeSeconds(folder / "doc/untimed.wav", 60, "8");
    folder.write("doc/untimed.srt", "x");
    // all.txt names both recordings, each followed by its text. The two differ only in that timed
    // has a .srt of its name in the extra subfolder, and only timed.wav ends up with subtitles.
    folder.write("doc/all.txt", "timed.wav\nтекст\nuntimed.wav\nтекст");
    folder.write("doc/Служебное — не изменять/timed.srt", "x");

    const InputSurvey survey = InputSurvey::scan(folder.path());
    std::map<std::string, SourceRecording> byName;
    for (const auto& recording : survey.recordings) {
        byName[recording.name] = recording;
    }
    const std::map<std::string, std::optional<Transcript>> expected = {
        {"long.wav", Transcript::longText},       {"exact.wav", Transcript::text},
        {"both.wav", Transcript::subtitles},      {"variant.wav", Transcript::subtitles},
        {"upper.wav", Transcript::longText},      {"none.wav", std::nullopt},
        {"broken.wav", Transcript::text},         {"doc/timed.wav", Transcript::subtitles},
        {"doc/untimed.wav", Transcript::longText}};
    // Nine recordings: transcript files, all.txt and the subfolder's .srt are not listed as
    // recordings.
    ASSERT_EQ(byName.size(), expected.size());
    for (const auto& [name, transcript] : expected) {
        SCOPED_TRACE(name);
        EXPECT_EQ(byName.at(name).transcript, transcript);
    }
    // none.wav has no transcript and gets no fingerprint. broken.wav, though not audio, is still
    // fingerprinted.
    EXPECT_FALSE(byName.at("none.wav").fingerprint.has_value());
    EXPECT_TRUE(byName.at("long.wav").fingerprint.has_value());
    EXPECT_FALSE(byName.at("broken.wav").duration.has_value());
    EXPECT_TRUE(byName.at("broken.wav").fingerprint.has_value());
    // Three need alignment: long, upper and doc/untimed, the longText ones. Seven of the nine are
    // usable; broken.wav is unreadable and none.wav has no transcript.
    EXPECT_EQ(survey.needsAlignment(), 3);
    EXPECT_EQ(survey.unreadable().size(), 1u);
    EXPECT_EQ(survey.withoutTranscript().size(), 1u);
    EXPECT_EQ(survey.usable().size(), 7u);
    // The survey lists in path order.
    EXPECT_EQ(survey.recordings.front().name, "both.wav");
}

TEST(InputSurvey, ProblemsAndHourThresholds) {
    struct Recording {
        std::string name;
        double seconds;  // < 0: a text beside a file that is not audio
        bool withText;
    };
    struct Case {
        const char* name;
        std::vector<Recording> recordings;
        std::vector<Problem> problems;
        RunPreferences::Proof proof;
        bool blocks;
    };
    using C = Problem::Case;
    // Each row fixes both the problems and their order. Hours count usable speech. Two 300 s
    // recordings make 1/6 h, which is tooLittleData. Two 600 s recordings make exactly a third of
    // an hour, which is only littleData, so that limit is inclusive. Two 9000 s recordings make
    // exactly 5 h, which suggests strict proof and raises no hour warning. In the fourth row the
    // two recordings share their name before the dash and also raise singleRecording. invalidNames
    // counts only names with a text; the one without a text counts as withoutTranscript instead.
    const Case cases[] = {
        {"nothing has a text", {{"a", 60, false}, {"b", 60, false}},
         {{C::nothingUsable, 0, 0}, {C::withoutTranscript, 2, 0}}, RunPreferences::Proof::lenient, true},
        {"texts but no readable audio", {{"a", -1, true}, {"b", -1, true}, {"c", 60, false}},
         {{C::nothingReadable, 2, 0}, {C::withoutTranscript, 1, 0}}, RunPreferences::Proof::lenient, true},
        {"ten minutes in two sessions", {{"x — эпизод 1", 300, true}, {"y", 300, true}},
         {{C::tooLittleData, 0, 600.0 / 3600}}, RunPreferences::Proof::lenient, true},
        {"four hours of one session", {{"Лекция — эпизод 1", 7200, true}, {"Лекция — эпизод 2", 7200, true}},
         {{C::littleData, 0, 4.0}, {C::singleRecording, 0, 0}}, RunPreferences::Proof::lenient, false},
        {"exactly five hours, with unreadable and untranscribed",
         {{"a", 9000, true}, {"b", 9000, true}, {"c", -1, true}, {"d", 60, false}},
         {{C::withoutTranscript, 1, 0}, {C::unreadable, 1, 0}}, RunPreferences::Proof::strict, false},
        {"exactly a third of an hour", {{"a", 600, true}, {"b", 600, true}}, {{C::littleData, 0, 1200.0 / 3600}},
         RunPreferences::Proof::lenient, false},
        {"names that are not text, beside enough usable speech",
         {{"a", 9000, true}, {"b", 9000, true}, {"\xff\xfe", 600, true}, {"\xd0", -1, true}, {"\xd1", 60, false}},
         {{C::withoutTranscript, 1, 0}, {C::invalidNames, 2, 0}}, RunPreferences::Proof::strict, false},
        {"only names that are not text", {{"\xff", 600, true}, {"\xfe", 600, true}},
         {{C::nothingUsable, 0, 0}, {C::invalidNames, 2, 0}}, RunPreferences::Proof::lenient, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("problems");
        int marker = 0;
        for (const auto& recording : c.recordings) {
            // With negative seconds the .wav holds text, so its duration cannot be read. Every
            // real recording gets its own marker, so no two share a fingerprint.
            if (recording.seconds < 0) {
                folder.write(recording.name + ".wav", "not audio");
            } else {
                writeSeconds(folder / (recording.name + ".wav"), recording.seconds, std::to_string(++marker));
            }
            if (recording.withText) {
                folder.write(recording.name + ".txt", "text");
            }
        }
        const InputSurvey survey = InputSurvey::scan(folder.path());
        EXPECT_EQ(survey.problems(), c.problems);
        EXPECT_EQ(survey.suggestedProof(), c.proof);
        const auto problems = survey.problems();
        // In these rows the blocking ones are exactly those that include nothingUsable,
        // nothingReadable or tooLittleData.
        EXPECT_EQ(std::any_of(problems.begin(), problems.end(), [](const Problem& p) { return p.blocksRun(); }),
                  c.blocks);
    }
}

TEST(InputSurvey, CopiesCountOnce) {
    TempFolder folder("copies");
    // b.wav is a byte copy of a.wav. c.wav has the same size and marker, and so the same
    // fingerprint, but a sample rate one lower in its header.
    writeSeconds(folder / "a.wav", 3600, "same");
    fs::copy_file(folder / "a.wav", folder / "b.wav");
    // Same size and middle window, but a header that makes it 0.2 s longer: not a copy.
    writeSparseWav(folder / "c.wav", 3600 * 16000, "same", 15999);
    writeSeconds(folder / "d.wav", 3600, "other");
    for (const char* name : {"a", "b", "c", "d"}) {
        folder.write(std::string(name) + ".txt", "text");
    }
    const InputSurvey survey = InputSurvey::scan(folder.path());
    ASSERT_EQ(survey.usable().size(), 4u);
    // usable lists a, b, c, d in path order, so index 2 is c.wav, whose fingerprint equals a's.
    EXPECT_EQ(survey.usable()[0].fingerprint, survey.usable()[2].fingerprint);
    std::vector<std::string> names;
    // distinct drops b.wav as a copy of a.wav but keeps c.wav despite its equal fingerprint.
    for (const auto& recording : survey.distinct()) {
        names.push_back(recording.name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "c.wav", "d.wav"}));
    // Hours count distinct recordings only: 1 h for a, 1 h for d, and 57,600,000 frames at 15999
    // Hz for c, about 3600.225 s. The total is about 2.0000625 h.
    EXPECT_NEAR(survey.hours(), 2 + (3600.0 * 16000 / 15999) / 3600, 1e-9);
    EXPECT_TRUE(survey.usable()[0].isCopy(survey.usable()[1]));
    EXPECT_FALSE(survey.usable()[0].isCopy(survey.usable()[2]));
}

TEST(InputSurvey, ManifestInput) {
    TempFolder folder("manifest-input");
    writeSeconds(folder / "clips/a.wav", 5, "a");
    writeSeconds(folder / "clips/b.wav", 5, "b");
    const fs::path absolute = writeSeconds(folder / "abs.wav", 5, "c");
    // Records name their audio relative to the manifest's folder or absolutely. The second record
    // has a blank text and the fourth names a file that does not exist.
    std::vector<ClipRecord> records(4);
    records[0] = {"1", "clips/a.wav", "первый", 5, {}, {}, {}, {}, {}, {}};
    records[1] = {"2", "clips/b.wav", " \n ", 5, {}, {}, {}, {}, {}, {}};
    records[2] = {"3", absolute.string(), "третий", 5, {}, {}, {}, {}, {}, {}};
    records[3] = {"4", "clips/missing.wav", "четвёртый", 5, {}, {}, {}, {}, {}, {}};
    Manifest::write(records, folder / "set.jsonl");
    const InputSurvey survey = InputSurvey::scan(folder / "set.jsonl");
    ASSERT_EQ(survey.recordings.size(), 4u);
    // The name keeps the path as written in the manifest, while audio is resolved against the
    // manifest's folder.
    EXPECT_EQ(survey.recordings[0].name, "clips/a.wav");
    EXPECT_EQ(survey.recordings[0].audio, folder / "clips/a.wav");
    EXPECT_EQ(survey.recordings[0].transcript, Transcript::manifest);
    EXPECT_EQ(survey.recordings[0].duration, 5.0);
    // A text of only whitespace counts as no transcript, yet the audio is still fingerprinted. The
    // missing file has no duration even though its record gives 5.
    EXPECT_FALSE(survey.recordings[1].transcript.has_value());
    EXPECT_TRUE(survey.recordings[1].fingerprint.has_value());
    EXPECT_EQ(survey.recordings[2].audio, absolute);
    EXPECT_EQ(survey.recordings[2].name, absolute.string());
    EXPECT_FALSE(survey.recordings[3].duration.has_value());
    // A manifest is one session by its names, yet never a single recording.
    EXPECT_EQ(survey.problems(), (std::vector<Problem>{{Problem::Case::tooLittleData, 0, 10.0 / 3600},
                                                       {Problem::Case::withoutTranscript, 1, 0},
                                                       {Problem::Case::unreadable, 1, 0}}));

    // A missing manifest raises a file error. A line that does not decode as a clip record raises
    // a JSON error.
    EXPECT_THROW(InputSurvey::scan(folder / "missing.jsonl"), Platform::FileError);
    folder.write("bad.jsonl", "{\"id\": 1}\n");
    EXPECT_THROW(InputSurvey::scan(folder / "bad.jsonl"), Platform::JsonError);
}

TEST(InputSurvey, MissingOrUnsuitableInputAndHostileFolders) {
    TempFolder folder("no-input");
    // A missing path, a file that is not a manifest and an upper-case .JSONL extension are all
    // rejected as noInput, with the given path kept in the error.
    for (const fs::path& input : {folder / "missing", folder.write("notes.txt", "x"), folder / "set.JSONL"}) {
        SCOPED_TRACE(input);
        try {
            InputSurvey::scan(input);
            ADD_FAILURE() << "no error";
        } catch (const DatasetError& error) {
            EXPECT_EQ(error.errorCase(), DatasetError::Case::noInput);
            EXPECT_EQ(error.input(), input);
        }
    }
    // A loop of links, a FIFO named like a recording and an unreadable folder: the scan ends and
    // counts them.
    writeSeconds(folder / "in/a.wav", 600, "a");
    folder.write("in/a.txt", "text");
    // The scan must end despite a link back to its own folder, and must list the FIFO and the
    // empty file as recordings that cannot be read.
    fs::create_directory_symlink(folder / "in", folder / "in/loop");
    ASSERT_EQ(::mkfifo((folder / "in/pipe.wav").c_str(), 0600), 0);
    folder.write("in/pipe.txt", "text");
    ASSERT_EQ(::mkfifo((folder / "in/combined.txt").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((folder / "in/combined.docx").c_str(), 0600), 0);
    folder.write("in/empty.wav", "");
    folder.write("in/empty.txt", "text");
    const InputSurvey survey = InputSurvey::scan(folder / "in");
    // Three recordings: a.wav, the pipe and the empty file. The copy of a.wav reached through the
    // loop and the two FIFOs named like combined documents are not listed.
    ASSERT_EQ(survey.recordings.size(), 3u);
    EXPECT_EQ(survey.usable().size(), 1u);
    EXPECT_EQ(survey.unreadable().size(), 2u);
    for (const auto& recording : survey.unreadable()) {
        EXPECT_FALSE(recording.fingerprint.has_value()) << recording.name;
    }
}

TEST(InputSurvey, JsonLeavesOutAbsentValues) {
    InputSurvey survey;
    // Fields in order: audio path, name, transcript kind, duration and fingerprint.
    survey.recordings.push_back({"/in/a.wav", "a.wav", Transcript::longText, 31.5, "10-ab"});
    survey.recordings.push_back({"/in/b.wav", "b.wav", std::nullopt, std::nullopt, std::nullopt});
    const nlohmann::json json = survey;
    // Keys come out sorted and absent optionals are omitted, so b.wav has only audio and name. The
    // transcript kind is written by its name.
    EXPECT_EQ(json.dump(), "{\"recordings\":[{\"audio\":\"/in/a.wav\",\"duration\":31.5,\"fingerprint\":\"10-ab\","
                           "\"name\":\"a.wav\",\"transcript\":\"longText\"},{\"audio\":\"/in/b.wav\",\"name\":\"b.wav\"}]}");
    EXPECT_EQ(json.get<InputSurvey>(), survey);
    nlohmann::json bad = json;
    // A transcript kind that is not one of the known names fails decoding.
    bad["recordings"][0]["transcript"] = "video";
    EXPECT_THROW(bad.get<InputSurvey>(), Platform::JsonError);
}

TEST(ResourcePack, ReadsItsFourSetsAndNeedsThemAll) {
    TempFolder folder("pack");
    const ClipRecord clip{"m1", "mix/1.wav", "речь", 2.5, {}, {}, {}, {}, {}, {}};
    Manifest::write({clip}, folder / "mix.jsonl");
    Manifest::write({}, folder / "noise.jsonl");
    // With only mix and noise written, the constructor fails with a file error. An empty manifest
    // is accepted and gives an empty set.
    EXPECT_THROW(ResourcePack(folder.path()), Platform::FileError);
    Manifest::write({clip, clip}, folder / "guard.jsonl");
    Manifest::write({}, folder / "silence-test.jsonl");
    const ResourcePack pack(folder.path());
    EXPECT_EQ(pack.root, folder.path());
    EXPECT_EQ(pack.mix, std::vector<ClipRecord>{clip});
    EXPECT_TRUE(pack.noise.empty());
    // The guard set keeps both identical clips, so sets are read as written without removing
    // duplicates.
    EXPECT_EQ(pack.guardSet.size(), 2u);
    EXPECT_TRUE(pack.silenceTest.empty());
    // One malformed line in any set fails the whole pack with a JSON error.
    folder.write("noise.jsonl", "not json\n");
    EXPECT_THROW(ResourcePack(folder.path()), Platform::JsonError);
}
