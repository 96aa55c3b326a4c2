// Greedy decoding of one audio window of at most 30 s: log-mel features, the encoder, then the
// prompt (start of transcript, language, task, no timestamps) and one token at a time, always the
// most likely one that may be sampled as text, until the end of text or the sample length.
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/DecodingOptions.hpp>
#include <SpeechRuntime/LoadedRuntime.hpp>
#include <SpeechRuntime/WordAlignment.hpp>

#include <torch/torch.h>

#include <cstdint>
#include <span>
#include <stop_token>
#include <vector>

namespace SpeechRuntime {

struct DecodedWindow {
    std::vector<std::int64_t> tokens;           // sampled text tokens, without the end of text
    std::vector<float> tokenProbabilities;      // of each text token when it was sampled
    float averageLogProbability = 0;            // over the text tokens and the end of text
    float noSpeechProbability = 0;              // of the no-speech token after the start token
    // With word timings: per alignment head, the cross-attention of the positions that predicted
    // each text token and the end of text (rows) over the audio positions that hold the window's
    // samples (columns), each row renormalised over those positions.
    std::vector<Matrix> attention;
    std::size_t audioPositions = 0;  // of the whole 30 s window
};

// Runs on the compute thread (see ComputeThread). Blocks. Throws Platform::CancellationError when
// `stop` fires (checked before the encoder and between decoding steps).
DecodedWindow decodeWindow(const LoadedRuntime& runtime, std::span<const float> samples, std::int64_t languageToken,
                           const DecodingOptions& options, const std::stop_token& stop);

}  // namespace SpeechRuntime
