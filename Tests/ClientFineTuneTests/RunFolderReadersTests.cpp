/*
 * Checks the small static readers and helpers the pipeline uses on a run folder: stage names,
 * event values, parsing of result JSONL files, the test for clips missing from a result file,
 * removal of hidden partial folders, the training marker and kind lookup. Result lines are
 * produced by TranscribedClip::line(), so the cases follow whatever JSON that writer emits. Each
 * case writes bytes into a TempFolder and calls one FineTunePipeline function directly, without
 * running the pipeline.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/FineTunePipeline.hpp"
#include "ClientFineTune/PipelineEvent.hpp"
#include "Platform/Files.hpp"

using namespace ClientFineTune;
namespace fs = std::filesystem;

namespace {

// Serializes one transcribed clip with the given id and hypothesis; the reference is always
// "текст".
std::string line(const std::string& id, const std::string& hypothesis = "текст") {
    return FineTuneEvaluation::TranscribedClip{id, "текст", hypothesis, "", std::nullopt}.line();
}

// Keeps file order and repeats, so the tests can check both.
std::vector<std::string> ids(const std::vector<FineTuneEvaluation::TranscribedClip>& clips) {
    std::vector<std::string> result;
    for (const auto& clip : clips) {
        result.push_back(clip.sampleID);
    }
    return result;
}

FineTuneData::ClipRecord record(const std::string& id, std::optional<std::string> kind = std::nullopt) {
    FineTuneData::ClipRecord clip;
    clip.id = id;
    clip.kind = std::move(kind);
    return clip;
}

// Sorted because directory_iterator gives no fixed order.
std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> result;
    for (const auto& entry : fs::directory_iterator(folder)) {
        result.push_back(entry.path().filename().string());
    }
    std::sort(result.begin(), result.end());
    return result;
}

}  // namespace

TEST(PipelineStage, TextsAndParsing) {
    std::vector<std::string> texts;
    // Every stage must survive a round trip through rawValue and stageNamed; export_ is written as
    // "export".
    for (const PipelineStage stage : allStages) {
        texts.emplace_back(rawValue(stage));
        EXPECT_EQ(stageNamed(rawValue(stage)), stage);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"data", "training", "export", "evaluation", "verdict"}));
    // Names match exactly: a different case, a trailing underscore, padding, an empty text or a
    // trailing newline all give an empty result.
    for (const char* other : {"Data", "EXPORT", "export_", " data", "", "evaluation\n"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(stageNamed(other));
    }
}

TEST(PipelineEvent, CasesCarryTheirValues) {
    const PipelineEvent progress = PipelineEvent::progress(PipelineStage::training, 0.25, "step 1 of 4, loss 2.500");
    const auto* carried = std::get_if<PipelineEvent::Progress>(&progress.value);
    ASSERT_NE(carried, nullptr);
    EXPECT_EQ(carried->stage, PipelineStage::training);
    EXPECT_EQ(carried->fraction, 0.25);
    EXPECT_EQ(carried->status, "step 1 of 4, loss 2.500");
    EXPECT_NE(PipelineEvent::stage(PipelineStage::data), PipelineEvent::stage(PipelineStage::training));
    EXPECT_EQ(std::get<PipelineEvent::Log>(PipelineEvent::log("x").value).line, "x");
}

// A line counts only if it parses as an object whose keys have the expected types. A torn last
// line is dropped, a CR before an LF is tolerated, and a lone CR splits nothing, so "a\rb" makes
// one bad line.
TEST(FineTunePipelineReaders, ResultFileLines) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"empty file", "", {}},
        {"only line feeds", "\n\n\n", {}},
        {"torn last line", line("a") + "\n" + line("b") + "\n" + line("c").substr(0, 20), {"a", "b"}},
        {"blank lines and carriage returns", "\n" + line("a") + "\r\n\n\n" + line("b") + "\r\n", {"a", "b"}},
        {"no line feed after the last line", line("a") + "\n" + line("b"), {"a", "b"}},
        {"other shapes are skipped",
         line("a") + "\n[1,2]\n" + R"({"sampleID":"x","reference":"","hypothesis":""})" + "\nplain text\n" + line("b") +
             "\n",
         {"a", "b"}},
        {"a key of the wrong type is skipped",
         line("a") + "\n" + R"({"sampleID":1,"reference":"","hypothesis":"","split":""})" + "\n",
         {"a"}},
        {"undecodable bytes are skipped", line("a") + "\n\xff\xfe{\n" + line("b") + "\n", {"a", "b"}},
        {"only line feeds end lines", line("a") + "\r" + line("b") + "\n", {}},
        {"duplicates and order kept",
         line("b") + "\n" + line("a") + "\n" + line("b", "другое") + "\n",
         {"b", "a", "b"}},
    };
    // Every case writes the same file name in one folder, and each read checks only the bytes that
    // case wrote.
    TempFolder folder("results");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = folder.write("base-held-out.jsonl", c.bytes);
        EXPECT_EQ(ids(FineTunePipeline::read(file)), c.expected);
    }
    const auto duplicates = folder.write("d.jsonl", line("b") + "\n" + line("b", "другое") + "\n");
    // Repeated ids stay as separate entries, and each keeps its own hypothesis.
    EXPECT_EQ(FineTunePipeline::read(duplicates)[1].hypothesis, "другое");
}

// A missing file and a folder both raise FileError, and missing() passes that error on instead of
// answering true.
TEST(FineTunePipelineReaders, ResultFileThatCannotBeRead) {
    TempFolder folder("results-unreadable");
    EXPECT_THROW(FineTunePipeline::read(folder / "absent.jsonl"), Platform::FileError);
    fs::create_directories(folder / "folder.jsonl");
    EXPECT_THROW(FineTunePipeline::read(folder / "folder.jsonl"), Platform::FileError);
    EXPECT_THROW(FineTunePipeline::missing({record("a")}, folder / "folder.jsonl"), Platform::FileError);
}

TEST(FineTunePipelineReaders, MissingClips) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // none: no file at all
        std::vector<std::string> clips;
        bool missing;
    };
    // A file that does not exist counts as missing even with no clips, while an empty file with no
    // clips does not. Extra ids and repeats are ignored, and a torn line does not count.
    const Case cases[] = {
        {"no file, no clips", std::nullopt, {}, true},
        {"no file", std::nullopt, {"a"}, true},
        {"empty file, a clip", "", {"a"}, true},
        {"empty file, no clips", "", {}, false},
        {"every id present, with more and repeats",
         line("a") + "\n" + line("z") + "\n" + line("b") + "\n" + line("a") + "\n",
         {"a", "b"},
         false},
        {"one id absent", line("a") + "\n", {"a", "b"}, true},
        {"ids compare exactly", line("A") + "\n", {"a"}, true},
        {"a torn line does not count", line("a") + "\n" + line("b").substr(0, 15), {"a", "b"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("missing");
        if (c.file) {
            folder.write("results.jsonl", *c.file);
        }
        std::vector<FineTuneData::ClipRecord> clips;
        for (const auto& id : c.clips) {
            clips.push_back(record(id));
        }
        EXPECT_EQ(FineTunePipeline::missing(clips, folder / "results.jsonl"), c.missing);
    }
}

TEST(FineTunePipelineReaders, RemovesHiddenPartials) {
    struct Case {
        const char* name;
        std::string prefix;
        std::vector<std::string> kept;
    };
    // Names containing "runtime" are created as folders with a nested file, so removing them needs
    // a recursive delete.
    const std::vector<std::string> all = {".partial",       ".runtime.partial", ".runtime.partial-1",
                                          ".data.partialx", ".x.partial.tmp",   "runtime.partial",
                                          ".hidden",        "report.json",      ".base-runtime.partial"};
    // With prefix "." every hidden name containing ".partial" goes; with ".runtime.partial" only
    // the names that start with it go. "runtime.partial" is not hidden, so it stays in both cases.
    const Case cases[] = {
        {"every hidden partial", ".", {".hidden", "report.json", "runtime.partial"}},
        {"one target's leftovers",
         ".runtime.partial",
         {".base-runtime.partial", ".data.partialx", ".hidden", ".partial", ".x.partial.tmp", "report.json",
          "runtime.partial"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("partials");
        for (const auto& name : all) {
            if (name.find("runtime") != std::string::npos) {
                folder.write(name + "/weights/weight.bin", "w");
            } else {
                folder.write(name, "x");
            }
        }
        FineTunePipeline::removeHiddenPartials(folder.path(), c.prefix);
        EXPECT_EQ(names(folder.path()), c.kept);
    }
    // A folder that does not exist must be accepted without an exception.
    FineTunePipeline::removeHiddenPartials("/nonexistent/orvelin-folder", ".");
}

// Only TRAINING.json decides, even when it is empty, and weights alone do not count.
// baseExportStage reports the base export under training before the marker exists and under
// export_ after.
TEST(FineTunePipelineReaders, TrainedMeansTheMarkerExists) {
    TempFolder folder("trained");
    fs::create_directories(folder / "checkpoint");
    folder.write("checkpoint/model.safetensors", "w");
    EXPECT_FALSE(FineTunePipeline::trained(folder / "checkpoint"));
    EXPECT_FALSE(FineTunePipeline::trained(folder / "absent"));
    EXPECT_EQ(FineTunePipeline::baseExportStage(folder / "checkpoint"), PipelineStage::training);
    folder.write("checkpoint/TRAINING.json", "");
    EXPECT_TRUE(FineTunePipeline::trained(folder / "checkpoint"));
    EXPECT_EQ(FineTunePipeline::baseExportStage(folder / "checkpoint"), PipelineStage::export_);
}

// The first record of an id wins and later ones are ignored; a record without a kind maps to an
// empty string.
TEST(FineTunePipelineReaders, KindsTakeTheFirstRecordOfAnId) {
    const auto kinds = FineTunePipeline::kinds(
        {record("s1", "music"), record("s2"), record("s1", "noise"), record("s3", "pause"), record("s2", "music")});
    EXPECT_EQ(kinds, (std::map<std::string, std::string>{{"s1", "music"}, {"s2", ""}, {"s3", "pause"}}));
}
