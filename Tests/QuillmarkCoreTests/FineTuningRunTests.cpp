/*
 * Exercises FineTuning::run end to end on a small trainable checkpoint and generated speech clips.
 * The run builds examples, adds low-rank adapters and trains for a set number of steps. When asked
 * to save, it writes merged weights, companion files and a TRAINING.json record to the output
 * folder. Fixture gathers the checkpoint, the clips and a run helper that collects log lines,
 * while greedy and firstChoiceShare measure what the tuned model learned. The tests pin the log
 * lines and which output files are replaced or kept. They also show that the record is removed
 * when a later save step fails, that stops, unsaved runs and refused settings create no output
 * folder, and that the seed decides the weights.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "QuillmarkCore/FineTuningError.hpp"
#include "QuillmarkCore/FineTuningExamples.hpp"
#include "QuillmarkCore/FineTuningRun.hpp"
#include "QuillmarkCore/WhisperModel.hpp"
#include "TestFolder.hpp"
#include "TrainingFixtures.hpp"

namespace FineTuning = QuillmarkCore::FineTuning;
using QuillmarkCore::FineTuneSettings;
using QuillmarkCore::WhisperModel;

namespace {

// A small batch, rank, step count and token limit keep runs short; with accumulate 1, each step is
// one batch.
FineTuneSettings smallSettings() {
    FineTuneSettings settings;
    settings.batch = 2;
    settings.accumulate = 1;
    settings.rank = 4;
    settings.maxSteps = 2;
    settings.maxTokens = 96;
    return settings;
}

// A base checkpoint and speech clips in one folder.
struct Fixture {
    TestFolder folder;
    std::filesystem::path base = folder / "base";
    std::filesystem::path data = folder / "data";
    std::vector<QuillmarkCore::ManifestRow> rows;

    // clips is the number of speech rows written; 0 gives an empty row list.
    explicit Fixture(int clips) {
        TrainingFixtures::writeTrainableCheckpoint(base);
        rows = TrainingFixtures::speechClips(data, clips);
    }

    // Runs with a fixed extra record entry naming the manifest and returns the log lines; empty
    // callbacks are passed on as they are.
    std::vector<std::string> run(const std::filesystem::path& output, const FineTuneSettings& settings, bool save,
                                 const std::function<void(std::int64_t, std::int64_t, float)>& onStep = {},
                                 const std::function<bool()>& shouldStop = {}) const {
        std::vector<std::string> lines;
        FineTuning::run(
            base, rows, data, output, settings, {{"manifest", (data / "train.jsonl").string()}}, save,
            [&](const std::string& line) { lines.push_back(line); }, onStep, shouldStop);
        return lines;
    }
};

// Greedy decoding from the prompt until the end token or `limit` tokens.
std::vector<std::int64_t> greedy(WhisperModel& model, const torch::Tensor& features,
                                 const QuillmarkCore::TrainingData& data, std::size_t limit) {
    // Gradients are off and the model is in eval mode, so the choices are deterministic for given
    // weights.
    const torch::NoGradGuard noGradient;
    model.eval();
    // The encoder runs once; each loop feeds the whole id list to the decoder and takes the argmax
    // at the last position.
    const torch::Tensor audio = model.body->encoder->forward(features.unsqueeze(0));
    std::vector<std::int64_t> ids = data.prefix;
    std::vector<std::int64_t> text;
    // limit caps the generated text and does not count the prefix.
    while (text.size() < limit) {
        const torch::Tensor logits = model.body->decoder->forward(torch::tensor(ids).view({1, -1}), audio);
        const std::int64_t next = logits[0][-1].argmax().item<std::int64_t>();
        if (next == data.end) {
            break;
        }
        ids.push_back(next);
        text.push_back(next);
    }
    return text;
}

// The share of the batch's weighted targets that are the model's most likely next token.
double firstChoiceShare(WhisperModel& model, const QuillmarkCore::TrainingBatch& batch) {
    const torch::NoGradGuard noGradient;
    model.eval();
    // 1 where the argmax prediction equals the target, else 0; the batch weights scale each hit,
    // so targets of weight zero do not count.
    const torch::Tensor hits =
        (model.forward(batch.features, batch.inputs).argmax(-1) == batch.targets).to(torch::kFloat);
    const double share = ((hits * batch.weights).sum() / batch.weights.sum()).item<double>();
    return share;
}

}  // namespace

TEST(FineTuningRun, WritesTheTunedCheckpointFolderWithItsRecordLast) {
    Fixture fixture(2);
    // The run must copy this file into the output verbatim, as checked below.
    Platform::Files::writeAtomically(fixture.base / "generation_config.json", "{\"max_length\": 448}\n");
    const auto output = fixture.folder / "tuned";
    // Files left by an earlier run: config.json must be replaced, while vocab.json and notes.txt
    // must be kept.
    Platform::Files::writeAtomically(output / "config.json", "old");
    Platform::Files::writeAtomically(output / "vocab.json", "old");
    Platform::Files::writeAtomically(output / "notes.txt", "mine");

    const auto settings = smallSettings();
    const auto lines = fixture.run(output, settings, true);

    std::int64_t baseParameters = 0;
    for (const auto& parameter : WhisperModel::load(fixture.base, torch::kFloat)->parameters()) {
        baseParameters += parameter.numel();
    }
    // Rank 4 × (in + out) per adapter: the encoder layer's four 64 × 64 projections, fc1 64 → 128 and
    // fc2 128 → 64, and per decoder layer eight attention projections and the two feed-forward ones.
    const std::int64_t adapters = 4 * ((4 * 128 + 192 + 192) + 2 * (8 * 128 + 192 + 192));
    // Nine lines: three from building examples, the parameter count, the memory plan, one line per
    // step, peak memory and the save.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "0 transcripts truncated to 96 tokens");
    EXPECT_TRUE(lines[1].ends_with(" target tokens masked (clip edges, digits)"));
    EXPECT_TRUE(lines[2].starts_with("2 clips, features in ")) << lines[2];
    // The trainable share is the adapters over base plus adapters, printed with four decimals;
    // here the adapters come to 4 × (896 + 2 × 1408) = 14848.
    EXPECT_EQ(
        lines[3],
        fmt::format("trainable params: {} || all params: {} || trainable%: {:.4f}", adapters, baseParameters + adapters,
                    100.0 * static_cast<double>(adapters) / static_cast<double>(baseParameters + adapters)));
    // The fixture's encoder has one layer; how many layers keep activations is decided by the
    // plan, so only the frame of the line is checked.
    EXPECT_TRUE(lines[4].starts_with("memory plan: ") &&
                lines[4].find(" of 1 encoder layers keep their activations, ") != std::string::npos)
        << lines[4];
    EXPECT_TRUE(lines[5].starts_with("step 1/2 loss "));
    EXPECT_TRUE(lines[6].starts_with("step 2/2 loss "));
    EXPECT_TRUE(lines[7].starts_with("peak memory ") && lines[7].ends_with(" GB")) << lines[7];
    EXPECT_EQ(lines[8], "saved " + output.string());

    // The merged weights load as a checkpoint of the base's configuration and names.
    EXPECT_NO_THROW(WhisperModel::load(output, torch::kFloat));
    // Companion files are copied byte for byte from the base.
    for (const char* name : {"config.json", "tokenizer.json", "generation_config.json"}) {
        EXPECT_EQ(Platform::Files::read(output / name), Platform::Files::read(fixture.base / name)) << name;
    }
    EXPECT_EQ(Platform::Files::read(output / "vocab.json"), "old");
    EXPECT_EQ(Platform::Files::read(output / "notes.txt"), "mine");
    // The run does not create merges.txt in the output.
    EXPECT_FALSE(std::filesystem::exists(output / "merges.txt"));

    const std::string text = Platform::Files::read(output / "TRAINING.json");
    const auto record = nlohmann::json::parse(text);
    EXPECT_EQ(record.at("clips"), 2);
    EXPECT_EQ(record.at("max_steps"), 2);
    EXPECT_EQ(record.at("rank"), 4);
    EXPECT_EQ(record.at("tool"), "quillmark");
    EXPECT_EQ(record.at("source"), fixture.base.string());
    EXPECT_EQ(record.at("manifest"), (fixture.data / "train.jsonl").string());
    EXPECT_EQ(record.size(), 14u);
    // The record's raw text must show the manifest path's leading slash escaped as \/.
    EXPECT_NE(text.find("\"manifest\": \"\\/"), std::string::npos) << text;
}

TEST(FineTuningRun, FailedCompanionCopyLeavesNoRecord) {
    // A folder in the place of "tokenizer.json" can be neither removed nor copied over: the run fails
    // after writing the weights, and no record, not even the one of an earlier run, claims a
    // finished checkpoint.
    Fixture fixture(2);
    const auto output = fixture.folder / "tuned";
    // A file inside makes tokenizer.json a non-empty directory.
    Platform::Files::writeAtomically(output / "tokenizer.json" / "blocker", "x");
    // A record from an earlier run, which the failed run must remove.
    Platform::Files::writeAtomically(output / "TRAINING.json", "{}");
    EXPECT_THROW(fixture.run(output, smallSettings(), true), Platform::FileError);
    // The weights were written before the failing copy.
    EXPECT_TRUE(std::filesystem::exists(output / "model.safetensors"));
    EXPECT_FALSE(std::filesystem::exists(output / "TRAINING.json"));
}

TEST(FineTuningRun, StopOrNoSaveLeavesTheOutputAlone) {
    struct Case {
        const char* name;
        bool save;
        bool stopAfterFirstStep;
    };
    const Case cases[] = {
        {"stopped between steps", true, true},
        {"not saved", false, false},
    };
    Fixture fixture(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto output = fixture.folder / "tuned";
        std::int64_t steps = 0;
        const auto onStep = [&](std::int64_t, std::int64_t, float) { ++steps; };
        // Stops at the first poll after a step has run; the other case never stops.
        const auto shouldStop = [&] { return c.stopAfterFirstStep && steps >= 1; };
        if (c.stopAfterFirstStep) {
            EXPECT_THROW(fixture.run(output, smallSettings(), c.save, onStep, shouldStop), Platform::CancellationError);
            EXPECT_EQ(steps, 1);
        } else {
            const auto lines = fixture.run(output, smallSettings(), c.save, onStep, shouldStop);
            ASSERT_FALSE(lines.empty());
            EXPECT_TRUE(lines.back().starts_with("peak memory ")) << lines.back();
            EXPECT_EQ(steps, 2);
        }
        // Neither a stopped run nor a run without saving creates the output folder.
        EXPECT_FALSE(std::filesystem::exists(output));
    }
}

TEST(FineTuningRun, RefusesSettingsTheCheckpointCannotTakeBeforeReadingAnyClip) {
    // The clips' audio is missing: the token limit must be refused before any clip is read.
    Fixture fixture(0);
    // The row's audio file does not exist, so reaching clip loading would throw an audio error
    // instead of FineTuningError.
    fixture.rows = {QuillmarkCore::ManifestRow("missing.wav", "text")};
    auto settings = smallSettings();
    // One above 448, the limit the base reads according to the expected message.
    settings.maxTokens = 449;
    std::vector<std::string> lines;
    try {
        lines = fixture.run(fixture.folder / "tuned", settings, true);
        ADD_FAILURE() << "the run took maxTokens 449";
    } catch (const QuillmarkCore::FineTuningError& error) {
        EXPECT_EQ(error.which(), QuillmarkCore::FineTuningError::Case::tooManyTokens);
        EXPECT_EQ(std::string(error.what()),
                  fmt::format("The token limit maxTokens is 449, but the base checkpoint {} reads at most 448 "
                              "tokens. Set maxTokens to 448 or less.",
                              fixture.base.string()));
    }
    EXPECT_TRUE(lines.empty());
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "tuned"));
}

TEST(FineTuningRun, ArrayLibraryFailureIsShortAndTellsWhatToDo) {
    // Adapters too large for any address space: the allocation fails inside the array library.
    Fixture fixture(0);
    auto settings = smallSettings();
    settings.rank = std::int64_t{1} << 50;
    try {
        fixture.run(fixture.folder / "tuned", settings, true);
        ADD_FAILURE() << "the run allocated the adapters";
    } catch (const QuillmarkCore::FineTuningError& error) {
        // 2^50 rows × 64 floats × 4 bytes = 2^58 bytes ≈ 288230376.15 × 10^9 bytes, shown with one
        // decimal as 288230376.2 GB.
        EXPECT_EQ(error.which(), QuillmarkCore::FineTuningError::Case::outOfMemory);
        // 2^50 rows of 64 floats in one block.
        EXPECT_EQ(std::string(error.what()),
                  "The computer ran out of memory while fine-tuning (a block of 288230376.2 GB could not be "
                  "allocated). Close other programs, or lower the batch size, maxTokens or the rank, or adapt the "
                  "decoder only, and start again.");
    }
    EXPECT_FALSE(std::filesystem::exists(fixture.folder / "tuned"));
}

TEST(FineTuningRun, WithoutRowsSavesTheBaseWeights) {
    Fixture fixture(0);
    const auto output = fixture.folder / "tuned";
    // Default settings, with maxTokens 256 as the first line shows.
    const auto lines = fixture.run(output, FineTuneSettings(), true);
    // Six lines: with no steps there are no step lines and no memory plan line.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0], "0 transcripts truncated to 256 tokens");
    EXPECT_EQ(lines[1], "0 target tokens masked (clip edges, digits)");
    EXPECT_EQ(lines[2], "0 clips, features in 0 s, longest 0 tokens");
    EXPECT_TRUE(lines[3].starts_with("trainable params: "));
    EXPECT_TRUE(lines[4].starts_with("peak memory "));
    EXPECT_EQ(lines[5], "saved " + output.string());
    const auto base = WhisperModel::load(fixture.base, torch::kFloat)->named_parameters();
    const auto saved = WhisperModel::load(output, torch::kFloat)->named_parameters();
    ASSERT_EQ(saved.size(), base.size());
    for (const auto& item : base) {
        // With no steps taken, each saved parameter equals the base one exactly.
        EXPECT_TRUE(torch::equal(item.value(), saved[item.key()])) << item.key();
    }
    EXPECT_EQ(nlohmann::json::parse(Platform::Files::read(output / "TRAINING.json")).at("clips"), 0);
}

TEST(FineTuningRun, SameSeedGivesTheSameWeights) {
    Fixture fixture(2);
    auto settings = smallSettings();
    settings.maxSteps = 3;
    // High dropout makes the seeded masks matter, so equal weights show they follow the seed.
    settings.dropout = 0.5F;
    settings.seed = 7;
    const auto first = fixture.folder / "first";
    const auto second = fixture.folder / "second";
    const auto other = fixture.folder / "other";
    fixture.run(first, settings, true);
    fixture.run(second, settings, true);
    settings.seed = 8;
    fixture.run(other, settings, true);
    const auto weights = Platform::Files::read(first / "model.safetensors");
    EXPECT_EQ(Platform::Files::read(second / "model.safetensors"), weights);
    // A different seed must change the weights, and training must move them from the base.
    EXPECT_NE(Platform::Files::read(other / "model.safetensors"), weights);
    EXPECT_NE(Platform::Files::read(fixture.base / "model.safetensors"), weights);
}

TEST(FineTuningRun, LearnsTheClipsEndToEnd) {
    Fixture fixture(4);
    auto settings = smallSettings();
    settings.rank = 8;
    // 60 steps at a high learning rate give the loss room to fall below half.
    settings.maxSteps = 60;
    settings.learningRate = 1e-2F;
    std::vector<float> losses;
    const auto onStep = [&](std::int64_t, std::int64_t, float loss) { losses.push_back(loss); };
    const auto tuned = fixture.folder / "tuned";
    fixture.run(tuned, settings, true, onStep);

    ASSERT_EQ(losses.size(), 60u);
    const float first = (losses[0] + losses[1]) / 2;  // two steps see every clip once
    const float last = (losses[58] + losses[59]) / 2;
    EXPECT_LT(last, first / 2) << "the loss went from " << first << " to " << last << ": "
                               << testing::PrintToString(losses);

    // Rebuilds the examples with the run's token limit, logging nothing, to probe both models.
    const auto set = FineTuning::examples(fixture.rows, fixture.data, fixture.base, 96, {});
    const auto base = WhisperModel::load(fixture.base, torch::kFloat);
    const auto model = WhisperModel::load(tuned, torch::kFloat);
    // Most targets of the clips become the tuned model's first choice; the base model knew none.
    const auto batch = QuillmarkCore::makeBatch(set.examples, set.data, 96);
    EXPECT_LT(firstChoiceShare(*base, batch), 0.1);
    EXPECT_GT(firstChoiceShare(*model, batch), 0.5);
    for (std::size_t i = 0; i < set.examples.size(); ++i) {
        SCOPED_TRACE(fixture.rows[i].text);
        // Each clip's greedy transcript must differ between the base and the tuned model.
        EXPECT_NE(greedy(*base, set.examples[i].features, set.data, 40),
                  greedy(*model, set.examples[i].features, set.data, 40));
    }
}
