// Decoding bytes in legacy and Unicode encodings into UTF-8 text through ICU converters.
// Strict decoders answer "no value" when the bytes are not valid in the encoding; the lenient
// one substitutes U+FFFD. None of these functions throws.
#pragma once

#include "Platform/Files.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace Platform {

// A text file whose bytes are in none of the encodings its reader accepts; carries the file's path.
class TextEncodingError : public FileError {
public:
    TextEncodingError(const std::filesystem::path& path, std::string_view acceptedEncodings);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace Platform

namespace Platform::TextEncoding {

// The bytes when they are well-formed UTF-8 (a leading byte order mark is kept).
std::optional<std::string> strictUtf8(std::string_view bytes);

// UTF-16 in the given byte order, without a byte order mark; no value for an odd byte count or
// an unpaired surrogate.
std::optional<std::string> strictUtf16(std::string_view bytes, bool bigEndian);

// The bytes in the named ICU encoding ("windows-1251", "ibm-866", ...); no value when the
// encoding is unknown or a byte sequence has no mapping in it.
std::optional<std::string> strict(std::string_view bytes, const char* encodingName);

// The bytes in the Windows code page with that number (1251, 1252, 866, 932, 10007, ...), with
// unmappable sequences as U+FFFD; code pages ICU does not know decode as Windows-1252.
std::string lenientCodePage(std::string_view bytes, int codePage);

// True when ICU has a converter for the Windows code page with that number.
bool knowsCodePage(int codePage);

}  // namespace Platform::TextEncoding
