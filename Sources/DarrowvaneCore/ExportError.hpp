// The one error of the export: every reader, encoder and mapping step of the export throws it.
// Each case carries one text; what() gives the case's fixed English prefix followed by that text.
#pragma once

#include <stdexcept>
#include <string>

namespace DarrowvaneCore {

class ExportError : public std::runtime_error {
public:
    enum class Case {
        invalidFile,    // "Invalid file: " + text
        missingTensor,  // "Missing source tensor: " + text
        shapeMismatch,  // "Shape mismatch: " + text
        template_,      // "Template: " + text
    };

    ExportError(Case errorCase, std::string text);

    static ExportError invalidFile(std::string text) { return {Case::invalidFile, std::move(text)}; }
    static ExportError missingTensor(std::string text) { return {Case::missingTensor, std::move(text)}; }
    static ExportError shapeMismatch(std::string text) { return {Case::shapeMismatch, std::move(text)}; }
    static ExportError template_(std::string text) { return {Case::template_, std::move(text)}; }

    Case errorCase() const { return case_; }
    // The text the case carries, without the prefix.
    const std::string& text() const { return text_; }

private:
    Case case_;
    std::string text_;
};

}  // namespace DarrowvaneCore
