/*
 * Turns bytes in UTF-8, UTF-16 or ICU-known legacy encodings into UTF-8 text. UTF-8 is checked by
 * comparing it with its sanitized form. UTF-16 is decoded by hand, with its surrogate pairs
 * checked. Other encodings go through ICU converters, which either stop at the first bad sequence
 * (strict) or substitute it (lenient). Converters are opened per call and closed by a unique_ptr
 * deleter, so calls share no state.
 */
#include "Platform/TextEncoding.hpp"

#include "Platform/Unicode.hpp"

#include <fmt/format.h>
#include <fmt/std.h>

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>

namespace Platform {

// The message names the path and the accepted encodings; the path is also kept for callers to
// read.
TextEncodingError::TextEncodingError(const std::filesystem::path& path, std::string_view acceptedEncodings)
    : FileError(fmt::format("The text of the file {} cannot be decoded: it is not in {}. Save it as UTF-8 and try "
                            "again.",
                            path, acceptedEncodings)),
      path_(path) {}

}  // namespace Platform

namespace Platform::TextEncoding {
namespace {

struct ConverterCloser {
    void operator()(UConverter* converter) const { ucnv_close(converter); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Returns null when ICU reports a failure, so callers can go on to another name.
Converter open(const char* name) {
    UErrorCode status = U_ZERO_ERROR;
    Converter converter(ucnv_open(name, &status));
    if (U_FAILURE(status)) {
        return nullptr;
    }
    return converter;
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Decodes with the converter; strict mode stops at the first unmappable or illegal sequence.
std::optional<std::string> decodeWith(UConverter* converter, std::string_view bytes, bool strictMode) {
    UErrorCode status = U_ZERO_ERROR;
    // The callback decides what an illegal or unmappable sequence does: STOP makes the conversion
    // report an error, SUBSTITUTE puts a replacement character in its place.
    if (strictMode) {
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    } else {
        ucnv_setToUCallBack(converter, UCNV_TO_U_CALLBACK_SUBSTITUTE, nullptr, nullptr, nullptr, &status);
    }
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    // The constructor runs the whole conversion; under the stop callback a bad sequence sets a
    // failure status and the text is discarded.
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter, status);
    if (U_FAILURE(status)) {
        return std::nullopt;
    }
    return toUtf8(text);
}

// ICU names for a Windows code page number, tried in order.
Converter openCodePage(int codePage) {
    const std::string number = std::to_string(codePage);
    // For 1251 the names tried are "windows-1251", "cp1251" and "ibm-1251"; the first that ICU
    // opens is used.
    for (const std::string& name : {"windows-" + number, "cp" + number, "ibm-" + number}) {
        if (Converter converter = open(name.c_str())) {
            return converter;
        }
    }
    // Reached only when none of the numbered names opened; these two code pages are then looked up
    // by name.
    if (codePage == 10007) {
        return open("x-mac-cyrillic");
    }
    if (codePage == 10000) {
        return open("macintosh");
    }
    return nullptr;
}

}  // namespace

std::optional<std::string> strictUtf8(std::string_view bytes) {
    std::string sanitized = Unicode::sanitized(bytes);
    // Sanitizing changes exactly the ill-formed sequences, so any difference means the input was
    // not valid UTF-8. The size check is the cheap test done first.
    if (sanitized.size() != bytes.size() || sanitized != bytes) {
        return std::nullopt;
    }
    return sanitized;
}

std::optional<std::string> strictUtf16(std::string_view bytes, bool bigEndian) {
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i) {
        const auto first = static_cast<unsigned char>(bytes[2 * i]);
        const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
        // Builds each 16-bit unit from two bytes in the requested order: the bytes 0x41 0x00 give
        // U+0041 little-endian and U+4100 big-endian.
        units[i] = bigEndian ? static_cast<char16_t>(first << 8 | second) : static_cast<char16_t>(second << 8 | first);
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        // A lead surrogate must be followed by a trail surrogate, and the pair is skipped
        // together; a trail surrogate with no lead before it is rejected.
        if (U16_IS_LEAD(units[i])) {
            if (i + 1 >= units.size() || !U16_IS_TRAIL(units[i + 1])) {
                return std::nullopt;
            }
            ++i;
        } else if (U16_IS_TRAIL(units[i])) {
            return std::nullopt;
        }
    }
    return toUtf8(icu::UnicodeString(units.data(), static_cast<int32_t>(units.size())));
}

std::optional<std::string> strict(std::string_view bytes, const char* encodingName) {
    Converter converter = open(encodingName);
    if (!converter) {
        return std::nullopt;
    }
    return decodeWith(converter.get(), bytes, true);
}

std::string lenientCodePage(std::string_view bytes, int codePage) {
    Converter converter = openCodePage(codePage);
    // A code page with no ICU converter decodes as Windows-1252.
    if (!converter) {
        converter = open("windows-1252");
    }
    if (converter) {
        if (auto text = decodeWith(converter.get(), bytes, false)) {
            return *text;
        }
    }
    // When no converter opens or decoding fails, the bytes are read as UTF-8 with their ill-formed
    // sequences replaced.
    return Unicode::sanitized(bytes);
}

bool knowsCodePage(int codePage) {
    // Opens a converter only to learn whether one exists, then closes it again.
    return openCodePage(codePage) != nullptr;
}

}  // namespace Platform::TextEncoding
