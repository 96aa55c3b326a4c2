// Cached incremental decoding: feeding tokens one at a time gives the logits of feeding them at
// once, and recorded cross-attention rows are distributions over the audio.
#include "SpeechRuntime/DecoderSession.hpp"

#include <gtest/gtest.h>

using namespace SpeechRuntime;

namespace {

Parameters randomDecoder(std::int64_t d, std::int64_t layers, std::int64_t vocabulary,
                                                   std::int64_t positions, std::int64_t ffn) {
    // A fixed seed keeps the random weights identical on every call.
    torch::manual_seed(5);
    Parameters p;
    auto add = [&](const std::string& name, std::vector<std::int64_t> shape, double scale) {
        p[name] = torch::randn(shape) * scale;
    };
    add("model.decoder.embed_tokens.weight", {vocabulary, d}, 0.5);
    add("model.decoder.embed_positions.weight", {positions, d}, 0.5);
    add("model.decoder.layer_norm.weight", {d}, 1.0);
    add("model.decoder.layer_norm.bias", {d}, 0.1);
    for (std::int64_t i = 0; i < layers; ++i) {
        const std::string prefix = "model.decoder.layers." + std::to_string(i);
        for (const std::string attention : {".self_attn", ".encoder_attn"}) {
            for (const std::string projection : {".q_proj", ".k_proj", ".v_proj", ".out_proj"}) {
                add(prefix + attention + projection + ".weight", {d, d}, 0.2);
                // Every projection has a bias except k_proj.
                if (projection != ".k_proj") {
                    add(prefix + attention + projection + ".bias", {d}, 0.1);
                }
            }
        }
        for (const std::string norm : {".self_attn_layer_norm", ".encoder_attn_layer_norm", ".final_layer_norm"}) {
            add(prefix + norm + ".weight", {d}, 1.0);
            add(prefix + norm + ".bias", {d}, 0.1);
        }
        add(prefix + ".fc1.weight", {ffn, d}, 0.2);
        add(prefix + ".fc1.bias", {ffn}, 0.1);
        add(prefix + ".fc2.weight", {d, ffn}, 0.2);
        add(prefix + ".fc2.bias", {d}, 0.1);
    }
    return p;
}

}  // namespace

TEST(DecoderSession, OneTokenAtATimeEqualsAllAtOnce) {
    const auto parameters = randomDecoder(32, 2, 50, 40, 64);
    // Reading the weights looks up each parameter by name. A missing name makes this throw, as the
    // second test shows.
    const DecoderWeights weights = DecoderWeights::from(parameters, 2, 4);
    const torch::Tensor audio = torch::randn({30, 32});
    const std::vector<std::int64_t> tokens{3, 7, 7, 1, 49, 0, 22, 5};

    // One entry in the last argument yields one recorded attention tensor below.
    DecoderSession whole(weights, audio, 40, {{1, 2}});
    // One row of logits per token over the 50-entry vocabulary: 8 × 50.
    const torch::Tensor all = whole.feed(tokens, false);
    ASSERT_EQ(all.sizes(), (std::vector<std::int64_t>{8, 50}));

    DecoderSession stepwise(weights, audio, 40, {{1, 2}});
    // Three tokens first, then one per call. The concatenated rows must match the all-at-once
    // logits within 1e-5.
    std::vector<torch::Tensor> rows{stepwise.feed(std::span(tokens).first(3), false)};
    for (std::size_t i = 3; i < tokens.size(); ++i) {
        rows.push_back(stepwise.feed(std::span(tokens).subspan(i, 1), true));
    }
    EXPECT_TRUE(torch::allclose(torch::cat(rows, 0), all, 1e-5, 1e-5));
    EXPECT_EQ(stepwise.length(), 8);

    const std::vector<torch::Tensor> attention = stepwise.recordedAttention();
    ASSERT_EQ(attention.size(), 1u);
    ASSERT_EQ(attention[0].sizes(), (std::vector<std::int64_t>{8, 30}));
    // Each row sums to 1, so each token's row is a distribution over the 30 audio frames.
    EXPECT_TRUE(torch::allclose(attention[0].sum(-1), torch::ones({8}), 1e-5, 1e-5));
    EXPECT_TRUE(torch::allclose(attention[0], whole.recordedAttention()[0], 1e-5, 1e-5));
}

TEST(DecoderSession, CapacityAndMissingParametersAreErrors) {
    auto parameters = randomDecoder(16, 1, 20, 6, 16);
    const DecoderWeights weights = DecoderWeights::from(parameters, 1, 2);
    DecoderSession session(weights, torch::randn({5, 16}), 100, {});
    const std::vector<std::int64_t> five{1, 2, 3, 4, 5};
    // 5 + 2 = 7 positions exceeds the 6-row table even though 100 was passed. The failed call
    // leaves the length at 5, so one more token, reaching 6, still fits.
    session.feed(five, true);
    EXPECT_THROW(session.feed(std::vector<std::int64_t>{1, 2}, true), std::length_error);
    EXPECT_NO_THROW(session.feed(std::vector<std::int64_t>{1}, true));  // capacity is the position table

    parameters.erase("model.decoder.layers.0.fc2.bias");
    try {
        DecoderWeights::from(parameters, 1, 2);
        ADD_FAILURE() << "accepted";
    } catch (const std::out_of_range& error) {
        // The message names the missing parameter.
        EXPECT_NE(std::string(error.what()).find("model.decoder.layers.0.fc2.bias"), std::string::npos);
    }
}
