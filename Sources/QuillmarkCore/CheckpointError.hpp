// Why a Whisper checkpoint could not be read, matched to its model or written.
// One error type for config.json, model.safetensors and the check of tensors against the model.
#pragma once

#include <stdexcept>
#include <string>

namespace QuillmarkCore {

class CheckpointError : public std::runtime_error {
public:
    enum class Case {
        unreadableFile,           // subject: the file; detail: the system's reason
        invalidFile,              // subject: the file; detail: what is wrong with it
        unsupportedElementType,   // subject: the tensor; detail: its element type
        missingTensor,            // subject: the tensor the model needs
        unexpectedTensor,         // subject: the tensor that names no parameter
        shapeMismatch,            // subject: the tensor; detail: "file [..], model [..]"
        invalidConfiguration,     // detail: which value is out of range
        unwritableFile,           // subject: the file or folder; detail: the system's reason
    };

    CheckpointError(Case which, std::string subject, std::string detail = {});

    Case which() const { return which_; }
    const std::string& subject() const { return subject_; }
    const std::string& detail() const { return detail_; }

private:
    Case which_;
    std::string subject_;
    std::string detail_;
};

}  // namespace QuillmarkCore
