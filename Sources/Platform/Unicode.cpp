/*
 * Unicode helpers over ICU for UTF-8 text. Every entry point first turns the bytes into scalars or
 * an ICU UnicodeString, which replaces ill-formed sequences with U+FFFD, so later steps see valid
 * text; results are encoded back to UTF-8. Equality, ordering and hashing all work on the NFC
 * form, so canonically equal texts compare equal and hash alike. When an ICU service cannot be
 * had, the function falls back to a simpler result instead of failing: plain sanitizing for
 * normalisation, one scalar per cluster for graphemes.
 */
#include "Platform/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <functional>
#include <memory>

namespace Platform::Unicode {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    // fromUTF8 replaces ill-formed sequences with U+FFFD.
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Without a normalizer, or when normalising fails, the text is only sanitized and stays
// unnormalised.
std::string normalized(std::string_view text, const icu::Normalizer2* normalizer) {
    UErrorCode status = U_ZERO_ERROR;
    if (normalizer == nullptr) {
        return sanitized(text);
    }
    icu::UnicodeString result = normalizer->normalize(toUnicode(text), status);
    if (U_FAILURE(status)) {
        return sanitized(text);
    }
    return toUtf8(result);
}

// ICU owns the normalizer instances, so they are never freed here; a failure status yields null,
// which normalized handles.
const icu::Normalizer2* nfcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

const icu::Normalizer2* nfkcInstance() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    return U_SUCCESS(status) ? n : nullptr;
}

}  // namespace

std::u32string scalars(std::string_view text) {
    std::u32string out;
    // One scalar per byte is an upper bound, since every scalar takes at least one byte.
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        // Moves i past one well-formed sequence, or past the ill-formed bytes while yielding
        // U+FFFD; either way i grows, so the loop ends.
        U8_NEXT_OR_FFFD(bytes, i, length, c);
        out.push_back(static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(char32_t scalar) {
    // Values above U+10FFFF and surrogates have no UTF-8 form, so they are written as U+FFFD.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = 0xFFFD;
    }
    std::string out;
    // One byte below 0x80, two below 0x800, three below 0x10000, otherwise four: U+00E9 gives 0xC3
    // 0xA9.
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
    return out;
}

std::string utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        out += utf8(c);
    }
    return out;
}

std::string sanitized(std::string_view text) {
    return utf8(scalars(text));
}

std::string nfc(std::string_view text) {
    return normalized(text, nfcInstance());
}

std::string nfkc(std::string_view text) {
    return normalized(text, nfkcInstance());
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    // Byte-equal texts skip both normalisations.
    return a == b || nfc(a) == nfc(b);
}

int compareCanonically(std::string_view a, std::string_view b) {
    // UTF-8 byte order is code-point order.
    const int c = nfc(a).compare(nfc(b));
    // Folds the result of compare into -1, 0 or 1.
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::size_t canonicalHash(std::string_view text) {
    // Hashing the NFC form keeps the hash in step with canonicallyEqual.
    return std::hash<std::string>{}(nfc(text));
}

std::string lowercasedPerScalar(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : scalars(text)) {
        UChar source[2];
        int32_t sourceLength = 0;
        // One scalar fills one or two UTF-16 units; every scalar is valid here, since scalars()
        // has already replaced bad input.
        U16_APPEND_UNSAFE(source, sourceLength, static_cast<UChar32>(c));
        UChar lowered[8];
        UErrorCode status = U_ZERO_ERROR;
        // The empty locale gives the root mapping. One scalar can lower to several units (U+0130
        // gives two), and 8 units leave room for that.
        const int32_t n = u_strToLower(lowered, 8, source, sourceLength, "", &status);
        // On an error or an overflow the scalar is kept unchanged.
        if (U_FAILURE(status) || n > 8) {
            out += utf8(c);
            continue;
        }
        out += toUtf8(icu::UnicodeString(lowered, n));
    }
    return out;
}

std::vector<std::string> graphemes(std::string_view text) {
    std::vector<std::string> out;
    const icu::UnicodeString unicode = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without a break iterator, each scalar counts as one cluster.
    if (U_FAILURE(status) || !it) {
        for (char32_t c : scalars(text)) {
            out.push_back(utf8(c));
        }
        return out;
    }
    it->setText(unicode);
    int32_t start = it->first();
    // Each pair of neighbouring boundaries bounds one cluster. start and end are UTF-16 offsets
    // into unicode, not byte offsets. Empty text has no second boundary, so it gives no clusters.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next()) {
        out.push_back(toUtf8(icu::UnicodeString(unicode, start, end - start)));
    }
    return out;
}

std::size_t graphemeCount(std::string_view text) {
    const icu::UnicodeString unicode = toUnicode(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) {
        // The fallback counts code points, which matches the per-scalar fallback of graphemes.
        return static_cast<std::size_t>(unicode.countChar32());
    }
    it->setText(unicode);
    std::size_t count = 0;
    it->first();
    // Every boundary after the first closes one cluster, so empty text gives 0.
    while (it->next() != icu::BreakIterator::DONE) {
        ++count;
    }
    return count;
}

bool isWhiteSpace(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool isPunctuation(char32_t scalar) {
    switch (u_charType(static_cast<UChar32>(scalar))) {
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
        return true;
    default:
        return false;
    }
}

bool isLetter(char32_t scalar) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_L_MASK) != 0;
}

bool isDecimalOrDigit(char32_t scalar) {
    const int type = u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE);
    return type == U_NT_DECIMAL || type == U_NT_DIGIT;
}

bool isSpaceSeparatorOrTab(char32_t scalar) {
    // The tab is category Cc, not Zs, so it is added by hand.
    return scalar == U'\t' || u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t scalar) {
    // U+0009 to U+000D and U+0085 are control characters (Cc), so they are not in the separator
    // categories and are listed here.
    if ((scalar >= 0x09 && scalar <= 0x0D) || scalar == 0x85) {
        return true;
    }
    const auto type = u_charType(static_cast<UChar32>(scalar));
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

namespace {

template <typename Predicate>
std::string trimmedBy(std::string_view text, Predicate strip) {
    const std::u32string s = scalars(text);
    std::size_t begin = 0;
    std::size_t end = s.size();
    // Strips from the front, then from the back without passing begin, so text made only of
    // stripped scalars comes out empty. Ill-formed bytes inside the result become U+FFFD.
    while (begin < end && strip(s[begin])) {
        ++begin;
    }
    while (end > begin && strip(s[end - 1])) {
        --end;
    }
    return utf8(std::u32string_view(s).substr(begin, end - begin));
}

}  // namespace

std::string trimmed(std::string_view text) {
    return trimmedBy(text, isSpaceSeparatorOrTab);
}

std::string trimmedOfWhitespaceAndNewlines(std::string_view text) {
    return trimmedBy(text, isWhitespaceOrNewline);
}

}  // namespace Platform::Unicode
