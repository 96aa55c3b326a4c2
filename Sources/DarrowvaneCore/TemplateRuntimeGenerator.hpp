// Writes a template runtime folder from a Whisper checkpoint folder, the way the converter lays one
// out: "MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc" and "TextDecoder.mlmodelc", each with a
// program text "model.mil" and a weight file "weights/weight.bin", plus the checkpoint's
// tokenizer and configuration files. The encoder's and decoder's weight constants are named and
// stored as the export expects of a template (palettized inliers with sparse outliers, dense norms
// and biases, the encoder's positions transposed), with the checkpoint's own values. This is how
// tests and the demo get a base runtime.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

namespace DarrowvaneCore::TemplateRuntimeGenerator {

struct Options {
    // A folder with "config.json", "model.safetensors" and "tokenizer.json".
    std::filesystem::path checkpoint;
    // The runtime folder to create; nothing may exist there yet.
    std::filesystem::path output;
    // Bit width of the palettized constants, 1 to 8.
    int nbits = 4;
    // Receives one English progress line at a time; may be empty.
    std::function<void(const std::string&)> log;
};

// Writes the runtime folder under a hidden partial name beside the output and moves it into place
// when complete, so the output appears whole or not at all. Blocks; encodes the constants on all
// processor cores. Throws ExportError::invalidFile when the output exists, the checkpoint lacks a
// file or its configuration is malformed; ExportError::missingTensor or shapeMismatch when a
// tensor the template needs is missing or not of the template's shape (the encoder must be 1280
// wide with 128 mel bins and 1500 positions); std::invalid_argument for a bit width outside 1...8
// or a tensor value that is infinite or not a number in half precision; Platform::FileError and
// std::filesystem::filesystem_error when a file cannot be read or written.
void generate(const Options& options);

}  // namespace DarrowvaneCore::TemplateRuntimeGenerator
