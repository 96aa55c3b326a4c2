/*
 * Builds each ExportError's what() text by putting its case's fixed label before the given text.
 * The case and the unlabelled text are kept separately for callers that need them.
 */
#include "DarrowvaneCore/ExportError.hpp"

namespace DarrowvaneCore {
namespace {

std::string prefix(ExportError::Case errorCase) {
    switch (errorCase) {
        case ExportError::Case::invalidFile:
            return "Invalid file: ";
        case ExportError::Case::missingTensor:
            return "Missing source tensor: ";
        case ExportError::Case::shapeMismatch:
            return "Shape mismatch: ";
        case ExportError::Case::template_:
            return "Template: ";
    }
    // A case value outside the enumeration gets no prefix.
    return {};
}

}  // namespace

ExportError::ExportError(Case errorCase, std::string text)
    : std::runtime_error(prefix(errorCase) + text), case_(errorCase), text_(std::move(text)) {}

}  // namespace DarrowvaneCore
