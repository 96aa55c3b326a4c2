// Everything one opened runtime folder holds in memory: the encoder's and the decoder's weights
// read back from the folder (matrices in half precision, as the folder stores them), the tokenizer
// with the special tokens decoding needs, the log-mel front end and the alignment heads. Immutable once loaded, so concurrent recognitions share one instance; its
// tensors are used on the compute thread only (see ComputeThread).
// Internal to the speech runtime (torch-facing).
#pragma once

#include <SpeechRuntime/AudioEncoder.hpp>
#include <SpeechRuntime/DecoderSession.hpp>

#include <QuillmarkCore/LogMelSpectrogram.hpp>
#include <QuillmarkCore/WhisperConfiguration.hpp>
#include <QuillmarkCore/WhisperTokenizer.hpp>

#include <torch/torch.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace SpeechRuntime {

struct SpecialTokens {
    std::int64_t startOfTranscript = 0;  // "<|startoftranscript|>"
    std::int64_t endOfText = 0;          // "<|endoftext|>"
    std::int64_t transcribe = 0;         // "<|transcribe|>"
    std::int64_t noTimestamps = 0;       // "<|notimestamps|>"
    std::int64_t noSpeech = 0;           // "<|nospeech|>" (older vocabularies: "<|nocaptions|>")
};

struct LoadedRuntime {
    QuillmarkCore::WhisperConfiguration configuration;
    EncoderWeights encoder;
    DecoderWeights decoder;
    std::unique_ptr<QuillmarkCore::WhisperTokenizer> tokenizer;
    std::unique_ptr<QuillmarkCore::LogMelSpectrogram> logMel;
    SpecialTokens special;
    torch::Tensor suppression;  // [vocabulary]: 0, or -infinity for tokens never sampled
    AlignmentHeads alignmentHeads;
    std::size_t parameterBytes = 0;  // held by the encoder's and the decoder's weights

    // The id of "<|code|>"; throws SpeechRuntimeError::missingSpecialToken when the tokenizer
    // lacks it.
    std::int64_t languageToken(const std::string& code) const;
};

// Reads the runtime folder (see SpeechRecognizer::load). Blocks.
std::shared_ptr<const LoadedRuntime> loadRuntime(const std::filesystem::path& runtimeFolder,
                                                 const std::filesystem::path& tokenizerFolder,
                                                 const std::function<void(const std::string&)>& log);

}  // namespace SpeechRuntime
