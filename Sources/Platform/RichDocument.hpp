// Word-processor documents read as plain text: paragraphs, manual line breaks, page and section
// breaks and table rows end lines ("\n"), tabs and table cells become "\t". Formatting, pictures,
// headers, footers, comments, hidden text and field instructions are left out.
// .docx and .odt are read in-process (ZIP + XML, with the unpacked size capped); .rtf by our own
// reader; binary Word 97 .doc through the `catdoc` program, started without a shell.
// Every reader blocks and throws DocumentError for a file it cannot read.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Platform {

class DocumentError : public std::runtime_error {
public:
    enum class Case {
        unreadable,         // the file cannot be opened or read
        malformed,          // the content is not a document of its format
        tooLarge,           // the file or its unpacked content exceeds the reader's limit
        converterMissing,   // the helper program for the format is not installed
        converterFailed,    // the helper program failed or took too long
    };
    DocumentError(Case errorCase, const std::filesystem::path& path, std::string_view detail);
    Case errorCase() const { return case_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Case case_;
    std::filesystem::path path_;
};

namespace RichDocument {

enum class Format { rtf, officeOpenXml, word97, openDocumentText };

// Largest document file read, and largest unpacked XML part of a .docx or .odt.
inline constexpr std::uintmax_t maximumFileBytes = 256u << 20;
inline constexpr std::uintmax_t maximumUnpackedBytes = 256u << 20;

// The document's plain text in the given format.
std::string plainText(const std::filesystem::path& path, Format format);

// The text of an RTF document held in memory; throws DocumentError (with an empty path) when it
// does not start with "{\rtf".
std::string rtfText(std::string_view rtf);

// The text of the main document part of a .docx: the part its package relationships name, or
// word/document.xml in a package without them. Its unpacked size may not exceed the limit.
std::string officeOpenXmlText(const std::filesystem::path& path, std::uintmax_t unpackedLimit = maximumUnpackedBytes);
// The text of content.xml inside an .odt; its unpacked size may not exceed the limit.
std::string openDocumentText(const std::filesystem::path& path, std::uintmax_t unpackedLimit = maximumUnpackedBytes);

struct Word97Converter {
    std::string program = "catdoc";
    std::chrono::milliseconds timeLimit{std::chrono::seconds(60)};
};
// The text of a binary Word document, through the converter program. A file that is really RTF
// (Word saves those with a .doc name too) is read as RTF.
std::string word97Text(const std::filesystem::path& path, const Word97Converter& converter = {});

}  // namespace RichDocument
}  // namespace Platform
