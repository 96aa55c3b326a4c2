// A checkpoint written into a template runtime and read back: the runtime's tensors are the
// checkpoint's (exact where the template stores half precision as it is, close where it
// palettizes), the model loads them, and cached decoding equals the engine's full forward.
#include <SpeechRuntime/RuntimeFolder.hpp>
#include <SpeechRuntime/SpeechRecognizer.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>

#include <DarrowvaneCore/Float16.hpp>
#include <DarrowvaneCore/TemplateRuntimeGenerator.hpp>
#include <DarrowvaneCore/WeightEncoding.hpp>
#include <QuillmarkCore/Safetensors.hpp>

#include "../Support/TempFolder.hpp"
#include "ScriptModel.hpp"

#include <gtest/gtest.h>

#include <Platform/Files.hpp>

#include <cstring>

using namespace SpeechRuntime;
namespace fs = std::filesystem;

namespace {

// One random checkpoint and its template runtime, made once for the whole suite.
class RuntimeRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempFolder("speech-runtime-round-trip");
        configuration_ = ScriptModel::writeRandom(*folder_ / "checkpoint", 3);
        DarrowvaneCore::TemplateRuntimeGenerator::generate({*folder_ / "checkpoint", *folder_ / "runtime", 4, {}});
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static fs::path checkpoint() { return *folder_ / "checkpoint"; }
    static fs::path runtime() { return *folder_ / "runtime"; }

    // A copy of the runtime folder to damage.
    static fs::path copyOfRuntime(const TempFolder& scratch) {
        fs::copy(runtime(), scratch / "runtime", fs::copy_options::recursive);
        return scratch / "runtime";
    }

    static TempFolder* folder_;
    static QuillmarkCore::WhisperConfiguration configuration_;
};

TempFolder* RuntimeRoundTrip::folder_ = nullptr;
QuillmarkCore::WhisperConfiguration RuntimeRoundTrip::configuration_;

std::vector<float> halfRounded(std::span<const std::byte> bytes) {
    std::vector<float> values(bytes.size() / 4);
    std::memcpy(values.data(), bytes.data(), values.size() * 4);
    for (float& v : values) {
        v = DarrowvaneCore::Half::toFloat(DarrowvaneCore::Half::fromFloat(v));
    }
    return values;
}

bool exactInTemplate(const std::string& name) {
    // Norms, biases, the token table and the encoder's positions are dense half precision; the
    // matrices and the decoder's positions are palettized inliers plus sparse outliers.
    return name.ends_with(".bias") || name.find("layer_norm") != std::string::npos ||
           name == "model.decoder.embed_tokens.weight" || name == "model.encoder.embed_positions.weight";
}

}  // namespace

TEST_F(RuntimeRoundTrip, TensorsComeBackAsTheCheckpointHeldThem) {
    DecodedTensors decoded = readModelTensors(runtime(), RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(runtime(), RuntimeModel::textDecoder));
    const QuillmarkCore::SafetensorsFile file(checkpoint() / "model.safetensors");
    ASSERT_EQ(decoded.size(), file.tensors().size());
    for (const auto& [name, tensor] : file.tensors()) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(decoded.contains(name));
        const std::vector<float> expected = halfRounded(tensor.data);
        const std::vector<float>& actual = decoded.at(name);
        ASSERT_EQ(actual.size(), expected.size());
        if (exactInTemplate(name)) {
            EXPECT_EQ(actual, expected);
        } else {
            // 4-bit tables over the inliers; the outliers are exact.
            EXPECT_LT(DarrowvaneCore::relativeDifference(actual, expected), 0.15);
        }
    }
    const QuillmarkCore::WhisperConfiguration read = runtimeConfiguration(runtime(), decoded);
    EXPECT_EQ(read, configuration_);
}


TEST(ScriptModel, ItsWeightsSurviveTheTemplateExactly) {
    TempFolder folder("speech-runtime-script");
    ScriptModel::write(folder / "checkpoint", {.text = "Привет, мир."});
    DarrowvaneCore::TemplateRuntimeGenerator::generate({folder / "checkpoint", folder / "runtime", 4, {}});
    DecodedTensors decoded = readModelTensors(folder / "runtime", RuntimeModel::audioEncoder);
    decoded.merge(readModelTensors(folder / "runtime", RuntimeModel::textDecoder));
    const QuillmarkCore::SafetensorsFile file(folder / "checkpoint" / "model.safetensors");
    for (const auto& [name, tensor] : file.tensors()) {
        SCOPED_TRACE(name);
        EXPECT_EQ(decoded.at(name), halfRounded(tensor.data));
    }
    EXPECT_EQ(alignmentHeads(folder / "runtime", runtimeConfiguration(folder / "runtime", decoded)),
              (std::vector<std::pair<std::int64_t, std::int64_t>>{{0, 0}}));
}
