/*
 * Tests Evaluation::transcribe, which runs each clip through a FileTranscriber and appends one
 * JSON line per result to an output file. It resumes from the results that file already holds. The
 * fixture gives each test a fresh random temporary folder and a ScriptedTranscriber that answers
 * by audio file name. run() records every (done, total) progress report. The cases cover damaged
 * result files, recorded failures, concurrency limits, thread counts, cancellation and an output
 * path that cannot be written.
 */
#include "ScriptedTranscriber.hpp"

#include <FineTuneEvaluation/Evaluation.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <utility>

namespace {

namespace fs = std::filesystem;
using FineTuneData::ClipRecord;
using FineTuneEvaluation::TranscribedClip;
namespace Evaluation = FineTuneEvaluation::Evaluation;

class EvaluationRun : public ::testing::Test {
protected:
    void SetUp() override {
        folder = fs::temp_directory_path() / ("evaluation-" + std::to_string(std::random_device{}()));
        fs::create_directories(folder);
        // The results folder does not exist yet, so transcribe must create it along with the file.
        output = folder / "results" / "base-held-out.jsonl";
    }
    void TearDown() override { fs::remove_all(folder); }

    static ClipRecord clip(const std::string& id, const std::string& text, std::optional<std::string> kind = {}) {
        ClipRecord record;
        record.id = id;
        // The transcriber is keyed by file name, so clip "a" is answered by the "a.wav" entry.
        record.audioFilepath = "clips/" + id + ".wav";
        record.text = text;
        record.kind = std::move(kind);
        return record;
    }

    static std::string line(const std::string& id, const std::string& hypothesis) {
        // Matches what a run writes for clip(id, "ref " + id) with no kind: empty split, no error,
        // newline-terminated.
        return TranscribedClip{id, "ref " + id, hypothesis, "", std::nullopt}.line() + "\n";
    }

    void writeOutput(const std::string& bytes) {
        fs::create_directories(output.parent_path());
        std::ofstream(output, std::ios::binary) << bytes;
    }

    std::vector<TranscribedClip> run(const std::vector<ClipRecord>& clips, int concurrency = 1,
                                     std::stop_token stop = {}) {
        // Cleared so that progress holds only the latest run's reports when a test runs twice.
        progress.clear();
        return Evaluation::transcribe(
            clips, folder, *transcriber, output, concurrency,
            [this](int done, int total) { progress.emplace_back(done, total); }, stop);
    }

    std::vector<std::string> hypotheses(const std::vector<TranscribedClip>& results) {
        std::vector<std::string> texts;
        for (const auto& result : results) {
            // Joining id and hypothesis lets a whole run be compared as one list of strings.
            texts.push_back(result.sampleID + "=" + result.hypothesis);
        }
        return texts;
    }

    fs::path folder;
    fs::path output;
    std::unique_ptr<ScriptedTranscriber> transcriber = std::make_unique<ScriptedTranscriber>();
    std::vector<std::pair<int, int>> progress;
};

using Progress = std::vector<std::pair<int, int>>;
using Texts = std::vector<std::string>;

TEST_F(EvaluationRun, FreshRunWritesOneLinePerClipAndReportsEachResult) {
    transcriber->texts = {{"a.wav", "альфа"}, {"b.wav", "бета"}};
    const auto results = run({clip("a", "ref a", "client"), clip("b", "ref b")});

    EXPECT_EQ(hypotheses(results), (Texts{"a=альфа", "b=бета"}));
    EXPECT_EQ(results[0].split, "client");
    EXPECT_EQ(progress, (Progress{{1, 2}, {2, 2}}));
    // Keys come out in alphabetical order, and a clip without a kind gets an empty split.
    EXPECT_EQ(Platform::Files::read(output),
              R"({"hypothesis":"альфа","reference":"ref a","sampleID":"a","split":"client"})"
              "\n"
              R"({"hypothesis":"бета","reference":"ref b","sampleID":"b","split":""})"
              "\n");
}

TEST_F(EvaluationRun, ResumesFromWhatTheFileHolds) {
    struct Case {
        const char* name;
        std::string file;          // result file before the run
        Texts expected;            // results of the run, input order
        Texts transcribed;         // files the recogniser was asked for
        Progress progress;
        std::string fileAfter;     // whole result file after the run
    };
    const std::string invalid = "{\"sampleID\":\"b\"}\n";
    // When any results are taken from the file, one report gives their count, such as {2, 3} with
    // a and c present. Each transcribed clip then adds one report; with nothing resumed there is
    // no {0, 3}. A line missing only its newline is used but dropped from the file, so appends
    // start clean.
    const Case cases[] = {
        {"complete file, out of order: no transcription, one report",
         line("c", "3") + line("a", "1") + line("b", "2"), {"a=1", "b=2", "c=3"}, {}, {{3, 3}},
         line("c", "3") + line("a", "1") + line("b", "2")},
        {"later duplicate wins", line("a", "old") + line("b", "2") + line("c", "3") + line("a", "new"),
         {"a=new", "b=2", "c=3"}, {}, {{3, 3}},
         line("a", "old") + line("b", "2") + line("c", "3") + line("a", "new")},
        {"invalid middle line skipped and kept", line("a", "1") + invalid + line("c", "3"),
         {"a=1", "b=B", "c=3"}, {"b.wav"}, {{2, 3}, {3, 3}},
         line("a", "1") + invalid + line("c", "3") + line("b", "B")},
        {"torn last line cut before appending", line("a", "1") + R"({"hypothesis":"x","refer)",
         {"a=1", "b=B", "c=C"}, {"b.wav", "c.wav"}, {{1, 3}, {2, 3}, {3, 3}},
         line("a", "1") + line("b", "B") + line("c", "C")},
        {"torn but whole last result counts now and is gone from the file",
         line("a", "1") + line("b", "2").substr(0, line("b", "2").size() - 1), {"a=1", "b=2", "c=C"}, {"c.wav"},
         {{2, 3}, {3, 3}}, line("a", "1") + line("c", "C")},
        {"a file of only a torn line is emptied", "{\"sampl", {"a=A", "b=B", "c=C"},
         {"a.wav", "b.wav", "c.wav"}, {{1, 3}, {2, 3}, {3, 3}}, line("a", "A") + line("b", "B") + line("c", "C")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh transcriber per case, so calls() lists only this case's requests.
        transcriber = std::make_unique<ScriptedTranscriber>();
        transcriber->texts = {{"a.wav", "A"}, {"b.wav", "B"}, {"c.wav", "C"}};
        writeOutput(c.file);

        const auto results = run({clip("a", "ref a"), clip("b", "ref b"), clip("c", "ref c")});

        EXPECT_EQ(hypotheses(results), c.expected);
        EXPECT_EQ(transcriber->calls(), c.transcribed);
        EXPECT_EQ(progress, c.progress);
        EXPECT_EQ(Platform::Files::read(output), c.fileAfter);
    }
}

TEST_F(EvaluationRun, EmptyClipListCreatesAnEmptyFileAndReportsNothing) {
    const auto results = run({});
    EXPECT_TRUE(results.empty());
    EXPECT_TRUE(progress.empty());
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(fs::file_size(output), 0u);
}

TEST_F(EvaluationRun, FailedClipIsRecordedWithItsErrorAndNotRetried) {
    transcriber->texts = {{"a.wav", "A"}, {"c.wav", "C"}};
    transcriber->failures = {{"b.wav", "Could not decode b.wav."}};
    auto results = run({clip("a", "ref a"), clip("b", "ref b", "music"), clip("c", "ref c")});

    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[1], (TranscribedClip{"b", "ref b", "", "music", "Could not decode b.wav."}));
    EXPECT_EQ(hypotheses(results), (Texts{"a=A", "b=", "c=C"}));

    // calls() still holds the first run's three; the second run adds none because the recorded
    // failure counts as done, and its error is read back from the file.
    results = run({clip("a", "ref a"), clip("b", "ref b", "music"), clip("c", "ref c")});
    EXPECT_EQ(transcriber->calls(), (Texts{"a.wav", "b.wav", "c.wav"}));
    EXPECT_EQ(results[1].error, "Could not decode b.wav.");
}

TEST_F(EvaluationRun, RunsAtMostTheGivenNumberOfClipsAtOnce) {
    struct Case {
        const char* name;
        int concurrency;
        int expectedWidth;
    };
    // Widths of zero or less run one clip at a time, and a width above the six clips runs all six
    // at once.
    const Case cases[] = {{"width 3", 3, 3}, {"zero counts as one", 0, 1}, {"negative counts as one", -2, 1},
                          {"wider than the clips", 9, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the previous case's file keeps this run from resuming everything.
        fs::remove(output);
        transcriber = std::make_unique<ScriptedTranscriber>();
        std::vector<ClipRecord> clips;
        for (int index = 0; index < 6; ++index) {
            const std::string id = "c" + std::to_string(index);
            clips.push_back(clip(id, "ref"));
            transcriber->texts[id + ".wav"] = "text " + id;
        }
        // Each call waits until this many are in flight, so a run allowed that width reaches it,
        // and any wider run would show above it.
        transcriber->holdUntilInFlight = c.expectedWidth;

        const auto results = run(clips, c.concurrency);

        EXPECT_EQ(transcriber->mostInFlight(), c.expectedWidth);
        ASSERT_EQ(results.size(), 6u);
        for (int index = 0; index < 6; ++index) {
            EXPECT_EQ(results[index].sampleID, "c" + std::to_string(index));
        }
        Progress expected;
        for (int done = 1; done <= 6; ++done) {
            expected.emplace_back(done, 6);
        }
        // Reports count up one to six in order even when clips run in parallel.
        EXPECT_EQ(progress, expected);
    }
}

TEST_F(EvaluationRun, ManyClipsAreTranscribedOnNoMoreThreadsThanTheWidth) {
    // Each clip used to get a thread of its own that lived until the run ended.
    std::vector<ClipRecord> clips;
    for (int index = 0; index < 300; ++index) {
        const std::string id = "c" + std::to_string(index);
        clips.push_back(clip(id, "ref"));
        transcriber->texts[id + ".wav"] = "text " + id;
    }
    const auto results = run(clips, 3);
    ASSERT_EQ(results.size(), clips.size());
    EXPECT_EQ(results.back().hypothesis, "text c299");
    // Distinct thread ids seen across 300 clips stay within the width of 3.
    EXPECT_LE(transcriber->threadCount(), 3u);
    EXPECT_EQ(progress.back(), std::make_pair(300, 300));
}

TEST_F(EvaluationRun, StopKeepsWrittenLinesAndTheNextRunFinishesOnlyWhatIsMissing) {
    const std::vector<ClipRecord> clips{clip("a", "ref a"), clip("b", "ref b"), clip("c", "ref c"),
                                        clip("d", "ref d")};
    transcriber->texts = {{"a.wav", "A"}, {"b.wav", "B"}, {"c.wav", "C"}, {"d.wav", "D"}};
    std::stop_source stop;
    // The call for c.wav requests the stop and then throws CancellationError, so c's result is
    // never written.
    transcriber->stopAt = "c.wav";
    transcriber->stopSource = &stop;

    EXPECT_THROW(run(clips, 1, stop.get_token()), Platform::CancellationError);
    EXPECT_EQ(Platform::Files::read(output), line("a", "A") + line("b", "B"));

    transcriber->stopAt.reset();
    const auto results = run(clips, 1);
    EXPECT_EQ(hypotheses(results), (Texts{"a=A", "b=B", "c=C", "d=D"}));
    // Calls accumulate across both runs: a, b and c from the first, then c again and d; progress
    // starts at 2 of 4 for the two kept lines.
    EXPECT_EQ(transcriber->calls(), (Texts{"a.wav", "b.wav", "c.wav", "c.wav", "d.wav"}));
    EXPECT_EQ(progress, (Progress{{2, 4}, {3, 4}, {4, 4}}));
}

TEST_F(EvaluationRun, AStopBeforeTheRunTranscribesNothing) {
    std::stop_source stop;
    stop.request_stop();
    transcriber->texts = {{"a.wav", "A"}};
    // With the stop already requested, nothing is transcribed, yet the output file is still
    // created, empty.
    EXPECT_THROW(run({clip("a", "ref a")}, 2, stop.get_token()), Platform::CancellationError);
    EXPECT_TRUE(transcriber->calls().empty());
    EXPECT_EQ(fs::file_size(output), 0u);
}

TEST_F(EvaluationRun, UnwritableOutputIsAFileError) {
    writeOutput("");
    fs::remove(output);
    // writeOutput made the results folder, so only the file's own path becomes a folder; the run
    // throws FileError before asking for any transcription.
    fs::create_directories(output);  // a folder where the file should be
    transcriber->texts = {{"a.wav", "A"}};
    EXPECT_THROW(run({clip("a", "ref a")}), Platform::FileError);
    EXPECT_TRUE(transcriber->calls().empty());
}

}  // namespace
