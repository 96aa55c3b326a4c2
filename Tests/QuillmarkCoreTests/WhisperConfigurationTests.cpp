/*
 * Tests WhisperConfiguration, which loads config.json from a folder into eleven integer fields,
 * and the helpers built on it. Well-formed files must round-trip; missing keys, wrongly typed
 * values and malformed JSON must raise Platform::JsonError; a folder with no file must raise
 * Platform::FileError. validate must raise CheckpointError naming the bad setting.
 * checkpointTensorShapes turns one configuration into the expected tensor names and shapes, and
 * the tiny-checkpoint tool must write a config, tokenizer and weights that agree with it. Every
 * test starts from smallConfiguration; its JSON form is both written to disk and edited to make
 * the faulty variants.
 */
#include "QuillmarkCore/WhisperConfiguration.hpp"

#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "QuillmarkCore/CheckpointError.hpp"
#include "QuillmarkCore/Safetensors.hpp"
#include "QuillmarkCore/WhisperTokenizer.hpp"
#include "TestFolder.hpp"

#include <gtest/gtest.h>

using QuillmarkCore::CheckpointError;
using QuillmarkCore::WhisperConfiguration;

namespace {

// Each field gets a distinct value so a key read into the wrong field shows up. Both head counts,
// 2 and 4, divide dModel 16, so this configuration passes validate.
const WhisperConfiguration smallConfiguration{
    .dModel = 16,
    .encoderLayers = 1,
    .encoderAttentionHeads = 2,
    .encoderFfnDim = 32,
    .decoderLayers = 2,
    .decoderAttentionHeads = 4,
    .decoderFfnDim = 24,
    .numMelBins = 8,
    .maxSourcePositions = 50,
    .maxTargetPositions = 20,
    .vocabSize = 300,
};

}  // namespace

TEST(WhisperConfiguration, ReadsTheElevenKeysAndIgnoresOthers) {
    TestFolder folder;
    // Converting the struct to JSON must give exactly one key per field, so the size check fails
    // if a field is added without the test knowing.
    nlohmann::json json = smallConfiguration;
    EXPECT_EQ(json.size(), 11u);
    // These two keys are not fields, one a string and one a fraction, and load must skip them
    // rather than reject them.
    json["model_type"] = "whisper";
    json["dropout"] = 0.1;
    folder.write("config.json", json.dump());
    EXPECT_EQ(WhisperConfiguration::load(folder.path()), smallConfiguration);
}

TEST(WhisperConfiguration, MissingOrMistypedKeysFail) {
    struct Case {
        const char* name;
        std::string text;
    };
    // Each variant changes a single key of an otherwise valid object, so the error can only come
    // from that key.
    nlohmann::json missing = smallConfiguration;
    missing.erase("vocab_size");
    nlohmann::json fractional = smallConfiguration;
    fractional["d_model"] = 16.5;
    nlohmann::json text = smallConfiguration;
    text["encoder_layers"] = "1";
    // "[16]" parses as JSON but is not an object, while "{" does not parse at all. Both must still
    // come out as JsonError rather than as some other exception type.
    const Case cases[] = {
        {"missing key", missing.dump()},
        {"fractional width", fractional.dump()},
        {"number as text", text.dump()},
        {"not an object", "[16]"},
        {"not JSON", "{"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestFolder folder;
        folder.write("config.json", c.text);
        EXPECT_THROW(WhisperConfiguration::load(folder.path()), Platform::JsonError);
    }
    // A folder with no config.json fails when the file is read, before any JSON is parsed, and
    // this is why it gives FileError.
    TestFolder empty;
    EXPECT_THROW(WhisperConfiguration::load(empty.path()), Platform::FileError);
}

TEST(WhisperConfiguration, UnusableValuesAreNamed) {
    struct Case {
        const char* name;
        void (*change)(WhisperConfiguration&);
        const char* mentions;
    };
    // Each case breaks one rule. 16 / 3 leaves a remainder, so three encoder heads cannot split a
    // width of 16. The message must contain the key name, or "layer counts" for the layer fields.
    const Case cases[] = {
        {"heads not dividing the width", [](WhisperConfiguration& c) { c.encoderAttentionHeads = 3; },
         "encoder_attention_heads"},
        {"no decoder heads", [](WhisperConfiguration& c) { c.decoderAttentionHeads = 0; }, "decoder_attention_heads"},
        {"negative layers", [](WhisperConfiguration& c) { c.decoderLayers = -1; }, "layer counts"},
        {"empty vocabulary", [](WhisperConfiguration& c) { c.vocabSize = 0; }, "vocab_size"},
    };
    // The unchanged configuration must pass first, so each error below comes from its own change.
    EXPECT_NO_THROW(smallConfiguration.validate());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WhisperConfiguration configuration = smallConfiguration;
        c.change(configuration);
        try {
            configuration.validate();
            // This line runs only if validate returns. An exception of another type passes the
            // catch and fails the test.
            ADD_FAILURE() << "expected an error";
        } catch (const CheckpointError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST(WhisperConfiguration, TensorListCoversTheCheckpointLayout) {
    const auto shapes = QuillmarkCore::checkpointTensorShapes(smallConfiguration);
    // 5 + 15 per encoder layer + 2, then 2 + 24 per decoder layer + 2.
    EXPECT_EQ(shapes.size(), 5u + 15u + 2u + 2u + 2u * 24u + 2u);
    // A map keyed by name keeps one entry per name, so equal sizes below prove that no name
    // repeats.
    std::map<std::string, std::vector<std::int64_t>> byName;
    for (const auto& s : shapes) {
        byName.emplace(s.name, s.shape);
    }
    EXPECT_EQ(byName.size(), shapes.size());
    // Shapes follow the fields: conv1 is [dModel 16, numMelBins 8, kernel 3], decoder fc1 is
    // [decoderFfnDim 24, dModel 16], and the token embedding is [vocabSize 300, dModel 16].
    EXPECT_EQ(byName.at("model.encoder.conv1.weight"), (std::vector<std::int64_t>{16, 8, 3}));
    EXPECT_EQ(byName.at("model.encoder.conv2.weight"), (std::vector<std::int64_t>{16, 16, 3}));
    EXPECT_EQ(byName.at("model.decoder.layers.1.fc1.weight"), (std::vector<std::int64_t>{24, 16}));
    EXPECT_EQ(byName.at("model.decoder.embed_tokens.weight"), (std::vector<std::int64_t>{300, 16}));
    // The layout has no bias on the key projection and no separate proj_out weight.
    EXPECT_FALSE(byName.contains("model.encoder.layers.0.self_attn.k_proj.bias"));
    EXPECT_FALSE(byName.contains("proj_out.weight"));
}

TEST(TinyCheckpoint, SameSeedSameBytesAndAConsistentFolder) {
    MakeTinyCheckpoint::Options options;
    options.configuration = smallConfiguration;
    TestFolder first;
    TestFolder second;
    TestFolder third;
    // The first two folders get identical options, so they must come out byte for byte the same.
    // The third changes the seed and dtype to show that those options take effect.
    const auto written = MakeTinyCheckpoint::write(first.path(), options);
    MakeTinyCheckpoint::write(second.path(), options);
    options.seed = 1;
    options.dtype = "F32";
    MakeTinyCheckpoint::write(third.path(), options);

    for (const char* name : {"config.json", "model.safetensors", "tokenizer.json"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Platform::Files::read(first / name), Platform::Files::read(second / name));
    }
    // write returns the configuration it wrote, and reading config.json back must give the same
    // value.
    EXPECT_EQ(WhisperConfiguration::load(first.path()), written);

    const QuillmarkCore::WhisperTokenizer tokenizer(first / "tokenizer.json");
    // The tokenizer must end exactly at the configured vocabulary: the token "<|30.00|>" takes the
    // last id, vocabSize - 1.
    EXPECT_EQ(tokenizer.id("<|30.00|>"), written.vocabSize - 1);

    const QuillmarkCore::SafetensorsFile f16(first / "model.safetensors");
    const QuillmarkCore::SafetensorsFile f32(third / "model.safetensors");
    // The default dtype must be F16 and the metadata must carry format "pt". The F32 run only
    // checks the dtype.
    EXPECT_EQ(f16.metadata().at("format"), "pt");
    const auto expected = QuillmarkCore::checkpointTensorShapes(written);
    // Equal counts, together with each expected name being found by at(), mean the file holds
    // exactly the expected tensor set.
    ASSERT_EQ(f16.tensors().size(), expected.size());
    for (const auto& tensor : expected) {
        EXPECT_EQ(f16.tensors().at(tensor.name).shape, tensor.shape);
        EXPECT_EQ(f16.tensors().at(tensor.name).dtype, "F16");
        EXPECT_EQ(f32.tensors().at(tensor.name).dtype, "F32");
    }
}
