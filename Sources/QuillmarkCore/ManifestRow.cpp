// Reading training rows from a clip manifest.
#include "QuillmarkCore/ManifestRow.hpp"

#include "FineTuneData/Manifest.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

#include <utility>

namespace QuillmarkCore {
namespace {

// Pieces between line feeds; a carriage return directly before a line feed keeps the two together
// as one character of text, so such a line feed does not end a piece.
std::vector<std::string_view> pieces(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A line feed at index 0 has nothing before it, so it always ends a piece. Example:
        // "a\r\nb\nc" splits into "a\r\nb" and "c".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            // Consecutive line feeds would give empty pieces; they are skipped, so blank lines
            // produce no rows.
            if (i > start) {
                result.push_back(text.substr(start, i - start));
            }
            start = i + 1;
        }
    }
    // Text after the last line feed, or a file with no line feed at all, still forms a row.
    if (start < text.size()) {
        result.push_back(text.substr(start));
    }
    return result;
}

ManifestRow decodeRow(std::string_view piece) {
    using namespace Platform::Json;
    // A parse or field failure surfaces as Platform::JsonError; read catches it to add the file
    // name and row number.
    const nlohmann::json json = parse(piece);
    // A missing mask flag becomes false.
    return ManifestRow(requiredString(json, "audio_filepath"), requiredString(json, "text"),
                       optionalBool(json, "mask_edges").value_or(false),
                       optionalBool(json, "mask_digits").value_or(false));
}

}  // namespace

ManifestRow::ManifestRow(std::string audioFilepath_, std::string text_, bool maskEdges_, bool maskDigits_)
    : audioFilepath(std::move(audioFilepath_)), text(std::move(text_)), maskEdges(maskEdges_), maskDigits(maskDigits_) {}

ManifestRow::ManifestRow(const FineTuneData::ClipRecord& record)
    : ManifestRow(record.audioFilepath, record.text, record.maskEdges.value_or(false),
                  record.maskDigits.value_or(false)) {}

std::vector<ManifestRow> ManifestRow::read(const std::filesystem::path& file) {
    const std::string text = Platform::Files::read(file);
    // A sanitized copy that differs from the original means the bytes are not valid UTF-8. The
    // whole file is refused before any row is parsed.
    if (Platform::Unicode::sanitized(text) != text) {
        throw Platform::FileError("The manifest " + file.string() + " is not valid UTF-8 text.");
    }
    std::vector<ManifestRow> rows;
    std::size_t line = 0;
    for (const std::string_view piece : pieces(text)) {
        // This counts pieces, not physical lines. Blank lines are skipped and CR-LF pairs stay
        // inside a piece, so "row 3" is the third non-blank piece.
        ++line;
        try {
            rows.push_back(decodeRow(piece));
        } catch (const Platform::JsonError& error) {
            // The rows gathered so far are discarded along with the exception.
            throw Platform::JsonError("The manifest " + file.string() + " has a bad row " + std::to_string(line) +
                                      ": " + error.what());
        }
    }
    return rows;
}

}  // namespace QuillmarkCore
