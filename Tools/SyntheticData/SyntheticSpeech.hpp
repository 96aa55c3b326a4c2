// Russian speech made with the espeak-ng program, and the seeded sentences it speaks: the material
// of synthetic client recordings and resource packs. The same seed gives the same sentences, and
// espeak-ng gives the same samples for the same sentence, so generated fixtures repeat.
#pragma once

#include <FineTuneData/SeededRandom.hpp>

#include <filesystem>
#include <string>
#include <vector>

namespace SyntheticData {

// The sentence spoken as 16 kHz mono samples in an espeak-ng voice ("ru", or a variant such as
// "ru+f3"). `scratch` is a folder for espeak-ng's WAV file. Blocks for the program. Throws
// Platform::ExternalProgramError when espeak-ng is missing or fails and FineTuneData::AudioError
// when its output can't be decoded.
std::vector<float> speak(const std::string& sentence, const std::filesystem::path& scratch, int wordsPerMinute = 160,
                         const std::string& voice = "ru");

// A short Russian sentence of common words, ending with a full stop; with `digits`, it also holds
// a number written in digits.
std::string sentence(FineTuneData::SeededRandom& random, bool digits);

// The words of a text split at spaces.
std::vector<std::string> words(const std::string& text);

}  // namespace SyntheticData
