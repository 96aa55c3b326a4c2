// Why a fine-tuning run could not go on, for failures that no more specific error describes: settings
// the base checkpoint cannot take, and failures inside the array library (running out of memory above
// all), told in a few words instead of the library's text with its call trace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace QuillmarkCore {

class FineTuningError : public std::runtime_error {
public:
    enum class Case {
        tooManyTokens,  // maxTokens exceeds the base checkpoint's decoder positions
        outOfMemory,    // the array library could not allocate memory
        arrayLibrary,   // any other failure inside the array library
    };

    static FineTuningError tooManyTokens(std::int64_t maxTokens, std::int64_t positions,
                                         const std::filesystem::path& source);
    // `message` is the array library's message without its call trace; only its first line is kept.
    static FineTuningError arrayLibrary(const std::string& message);

    Case which() const { return which_; }

private:
    FineTuningError(Case which, const std::string& message);

    Case which_;
};

}  // namespace QuillmarkCore
