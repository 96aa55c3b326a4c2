/*
 * Builds the text of a CheckpointError from its case, subject and detail. The message is composed
 * before the runtime_error base is constructed, so what() is fixed at construction. The case,
 * subject and detail are also kept as fields, for callers that act on the kind of failure.
 */
#include "QuillmarkCore/CheckpointError.hpp"

#include <fmt/format.h>

namespace QuillmarkCore {
namespace {

// The subject is a file path in the file cases and a tensor name in the tensor cases.
// missingTensor and unexpectedTensor ignore the detail, and invalidConfiguration ignores the
// subject.
std::string message(CheckpointError::Case which, const std::string& subject, const std::string& detail) {
    using Case = CheckpointError::Case;
    switch (which) {
        case Case::unreadableFile:
            return fmt::format("Could not read the checkpoint file {}: {}.", subject, detail);
        case Case::invalidFile:
            return fmt::format("The file {} is not a valid safetensors file ({}). Replace it with a complete checkpoint.",
                               subject, detail);
        case Case::unsupportedElementType:
            return fmt::format("The tensor \"{}\" has the element type {}; only F32, F16, BF16 and F64 weights can be "
                               "loaded.",
                               subject, detail);
        case Case::missingTensor:
            return fmt::format("The checkpoint has no tensor \"{}\", which the model of its config.json needs.", subject);
        case Case::unexpectedTensor:
            return fmt::format("The checkpoint holds the tensor \"{}\", which names no parameter of the model of its "
                               "config.json.",
                               subject);
        case Case::shapeMismatch:
            return fmt::format("The tensor \"{}\" has the wrong shape ({}); the checkpoint does not match its "
                               "config.json.",
                               subject, detail);
        case Case::invalidConfiguration:
            return fmt::format("The model configuration is not usable: {}.", detail);
        case Case::unwritableFile:
            return fmt::format("Could not write the checkpoint file {}: {}.", subject, detail);
    }
    // Reached only for a value outside the enumerators, since every case above returns.
    return "Unknown checkpoint error.";
}

}  // namespace

// message reads subject and detail before they are moved into the fields. This holds because the
// base class is initialised before the members.
CheckpointError::CheckpointError(Case which, std::string subject, std::string detail)
    : std::runtime_error(message(which, subject, detail)),
      which_(which),
      subject_(std::move(subject)),
      detail_(std::move(detail)) {}

}  // namespace QuillmarkCore
