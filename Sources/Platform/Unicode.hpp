// Unicode text helpers over ICU. All texts are UTF-8 std::string; invalid UTF-8 is never fatal:
// each ill-formed sequence is read as U+FFFD. None of these functions throws on any input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Platform::Unicode {

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitized(std::string_view text);

// The Unicode scalars of the text (ill-formed sequences become U+FFFD) and back.
std::u32string scalars(std::string_view text);
std::string utf8(std::u32string_view scalars);
std::string utf8(char32_t scalar);

// Normalisation forms C (canonical composition) and KC (compatibility composition).
std::string nfc(std::string_view text);
std::string nfkc(std::string_view text);

// Canonical equivalence: two texts are equal when their NFC forms are equal; the order is the
// code-point order of the NFC forms, and the hash agrees with equality.
bool canonicallyEqual(std::string_view a, std::string_view b);
int compareCanonically(std::string_view a, std::string_view b);
std::size_t canonicalHash(std::string_view text);

// Full lower-case mapping of each scalar on its own, without context (no final-sigma rule,
// no locale): capital I with dot above becomes "i" and a combining dot.
std::string lowercasedPerScalar(std::string_view text);

// Extended grapheme clusters (user-perceived characters), in order.
std::vector<std::string> graphemes(std::string_view text);
// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view text);

bool isWhiteSpace(char32_t scalar);        // the White_Space property
bool isPunctuation(char32_t scalar);       // general categories Pc Pd Ps Pe Pi Pf Po
bool isLetter(char32_t scalar);            // general categories L*
bool isDecimalOrDigit(char32_t scalar);    // Numeric_Type Decimal or Digit
bool isSpaceSeparatorOrTab(char32_t scalar);  // general category Zs, or U+0009
// Zs, Zl, Zp, U+0009...U+000D and U+0085: white space and line breaks.
bool isWhitespaceOrNewline(char32_t scalar);

// Leading and trailing spaces and tabs removed (Zs and U+0009; line breaks stay).
std::string trimmed(std::string_view text);
// Leading and trailing white space and line breaks removed.
std::string trimmedOfWhitespaceAndNewlines(std::string_view text);

}  // namespace Platform::Unicode
