// Dispatch by format, the shared error, and the binary Word reader that runs the converter program.
#include "Platform/RichDocument.hpp"

#include "Platform/ExternalProgram.hpp"
#include "Platform/Files.hpp"
#include "Platform/Unicode.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <fstream>
#include <system_error>

namespace Platform {
namespace {

// Builds a one-sentence message from the case, the path and an optional detail. For example,
// unreadable with the detail "it cannot be opened" gives "The document <path> could not be read:
// it cannot be opened.".
std::string message(DocumentError::Case errorCase, const std::filesystem::path& path, std::string_view detail) {
    using Case = DocumentError::Case;
    // DocumentErrors raised from in-memory text carry an empty path and get the generic subject.
    const std::string name = path.empty() ? std::string("The document") : fmt::format("The document {}", path);
    std::string text;
    switch (errorCase) {
        case Case::unreadable:
            text = name + " could not be read";
            break;
        case Case::malformed:
            text = name + " is damaged or not in the format its name says";
            break;
        case Case::tooLarge:
            text = name + " is too large to read as a transcript";
            break;
        case Case::converterMissing:
            text = name + " needs a converter program that is not installed";
            break;
        case Case::converterFailed:
            text = name + " could not be converted to text";
            break;
    }
    if (!detail.empty()) {
        text += ": ";
        text += detail;
    }
    // The text is never empty here, so back() is valid. A detail that already ends in '.' does not
    // get a second one.
    if (text.back() != '.') {
        text += '.';
    }
    return text;
}

// The signature is compared with the file's first bytes to tell a binary Word document apart.
constexpr std::string_view oleSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

std::string firstBytes(const std::filesystem::path& path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw DocumentError(DocumentError::Case::unreadable, path, "it cannot be opened");
    }
    std::string bytes(count, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(count));
    // A file shorter than `count` yields fewer bytes, so comparing it with the signature fails
    // instead of reading past what was read.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    return bytes;
}

// The size is checked before reading so that an oversized file is refused without loading it. A
// read failure from Files is rethrown as unreadable.
std::string readBounded(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        throw DocumentError(DocumentError::Case::unreadable, path, error.message());
    }
    if (size > RichDocument::maximumFileBytes) {
        throw DocumentError(DocumentError::Case::tooLarge, path, "");
    }
    try {
        return Files::read(path);
    } catch (const FileError& readError) {
        throw DocumentError(DocumentError::Case::unreadable, path, readError.what());
    }
}

}  // namespace

DocumentError::DocumentError(Case errorCase, const std::filesystem::path& path, std::string_view detail)
    : std::runtime_error(message(errorCase, path, detail)), case_(errorCase), path_(path) {}

namespace RichDocument {

std::string plainText(const std::filesystem::path& path, Format format) {
    // A FIFO or device with a document's name would block the readers.
    std::error_code statusError;
    // A path that does not exist passes this check and fails later in the format's reader with its
    // own error.
    if (std::filesystem::exists(path, statusError) && !std::filesystem::is_regular_file(path, statusError)) {
        throw DocumentError(DocumentError::Case::unreadable, path, "it is not a regular file");
    }
    switch (format) {
        case Format::rtf:
            try {
                return rtfText(readBounded(path));
            } catch (const DocumentError& error) {
                // The RTF reader works on bytes and may throw without a path; such an error is
                // rethrown with this path and its case, dropping the detail.
                if (error.path().empty()) {
                    throw DocumentError(error.errorCase(), path, "");
                }
                throw;
            }
        case Format::officeOpenXml:
            return officeOpenXmlText(path);
        case Format::openDocumentText:
            return openDocumentText(path);
        case Format::word97:
            return word97Text(path);
    }
    // This is reached only for a Format value outside the listed cases.
    throw DocumentError(DocumentError::Case::malformed, path, "unknown format");
}

std::string word97Text(const std::filesystem::path& path, const Word97Converter& converter) {
    std::error_code statusError;
    if (std::filesystem::exists(path, statusError) && !std::filesystem::is_regular_file(path, statusError)) {
        throw DocumentError(DocumentError::Case::unreadable, path, "it is not a regular file");
    }
    const std::string head = firstBytes(path, oleSignature.size());
    // RTF saved under a Word file name is read directly as RTF.
    if (head.starts_with("{\\rtf")) {
        return plainText(path, Format::rtf);
    }
    if (head != oleSignature) {
        throw DocumentError(DocumentError::Case::malformed, path, "it is not a Word document");
    }
    std::error_code error;
    // On error file_size returns the largest uintmax_t, so the size comparison counts only when
    // there is no error.
    if (std::filesystem::file_size(path, error) > maximumFileBytes && !error) {
        throw DocumentError(DocumentError::Case::tooLarge, path, "");
    }
    // A path that starts with "/" or "./" can never be taken for an option, whatever the file is called.
    std::filesystem::path argument = std::filesystem::absolute(path, error);
    if (error) {
        // If absolute() fails, prefixing "./" to a relative path still keeps it from looking like
        // an option.
        argument = path.is_absolute() ? path : std::filesystem::path(".") / path;
    }
    try {
        ExternalProgramLimits limits;
        limits.time = converter.timeLimit;
        // The converter's output is capped at the same limit as an unpacked XML part.
        limits.outputBytes = maximumUnpackedBytes;
        // -w: one line per paragraph instead of wrapping at 72 columns; -d utf-8: output encoding.
        const std::string text = runExternalProgram(
            {converter.program, "-w", "-d", "utf-8", argument.string()}, limits);
        return Unicode::sanitized(text);
    } catch (const ExternalProgramError& programError) {
        // Only a converter program that cannot be found maps to converterMissing; a timeout, an
        // output overflow or any other failure maps to converterFailed.
        const auto errorCase = programError.errorCase() == ExternalProgramError::Case::notFound
                                   ? DocumentError::Case::converterMissing
                                   : DocumentError::Case::converterFailed;
        throw DocumentError(errorCase, path, programError.what());
    }
}

}  // namespace RichDocument
}  // namespace Platform
