/*
 * Wraps ICU regular expressions behind a UTF-8 interface. Text and patterns are converted to ICU's
 * UTF-16 strings on the way in, and results are converted back to UTF-8 on the way out. The Impl
 * holds only the compiled pattern. Each call makes its own matcher over its own converted text, so
 * the const methods share no match state. Match offsets are ICU's UTF-16 indexes translated into
 * UTF-8 byte offsets.
 */
#include "Platform/Regex.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

namespace Platform {
namespace {

icu::UnicodeString toUnicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Byte offset in the UTF-8 form of `text` for a UTF-16 index.
std::size_t byteOffset(const icu::UnicodeString& text, int32_t index) {
    // It converts the UTF-16 prefix before the index back to UTF-8 and measures it. For "éa",
    // index 1 covers one UTF-16 unit, which is 2 bytes in UTF-8, so the offset is 2. The cost is
    // linear in the prefix for each call.
    return toUtf8(icu::UnicodeString(text, 0, index)).size();
}

Regex::Match currentMatch(icu::RegexMatcher& matcher, const icu::UnicodeString& text) {
    Regex::Match match;
    UErrorCode status = U_ZERO_ERROR;
    // groupCount() excludes group 0, the whole match, so '<=' covers it as well as every capture
    // group.
    for (int32_t g = 0; g <= matcher.groupCount(); ++g) {
        // A group that took no part in the match starts at -1. The status is cleared so that the
        // failure does not carry into the calls that follow.
        if (matcher.start(g, status) < 0 || U_FAILURE(status)) {
            status = U_ZERO_ERROR;
            match.groups.emplace_back(std::nullopt);
        } else {
            match.groups.emplace_back(toUtf8(matcher.group(g, status)));
        }
    }
    // The offsets are taken after the groups because `status` is reused, and it is clear at this
    // point.
    match.begin = byteOffset(text, matcher.start(status));
    match.end = byteOffset(text, matcher.end(status));
    return match;
}

}  // namespace

struct Regex::Impl {
    std::unique_ptr<icu::RegexPattern> pattern;

    // ICU's matcher refers to the text rather than copying it, so each caller declares its
    // UnicodeString before the matcher so that the text outlives it.
    std::unique_ptr<icu::RegexMatcher> matcher(const icu::UnicodeString& text) const {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> m(pattern->matcher(text, status));
        if (U_FAILURE(status) || !m) {
            throw RegexError(fmt::format("Could not start a regular expression match: {}", u_errorName(status)));
        }
        return m;
    }
};

Regex::Regex(std::string_view pattern, bool caseInsensitive) : impl_(std::make_unique<Impl>()) {
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    // ICU reports syntax errors through `status`; `parseError` receives the position details,
    // which are not used in the message.
    impl_->pattern.reset(icu::RegexPattern::compile(toUnicode(pattern), caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0,
                                                    parseError, status));
    if (U_FAILURE(status) || !impl_->pattern) {
        throw RegexError(fmt::format("The regular expression \"{}\" is not valid: {}", pattern, u_errorName(status)));
    }
}

Regex::~Regex() = default;
// The special members are defaulted here, where Impl is a complete type, because unique_ptr needs
// that to destroy it.
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

bool Regex::contains(std::string_view text) const {
    const icu::UnicodeString unicode = toUnicode(text);
    auto m = impl_->matcher(unicode);
    UErrorCode status = U_ZERO_ERROR;
    // A failed status after the search makes the result false even when find reported a hit.
    const bool found = m->find(status) != 0;
    return U_SUCCESS(status) && found;
}

bool Regex::matchesWhole(std::string_view text) const {
    const icu::UnicodeString unicode = toUnicode(text);
    auto m = impl_->matcher(unicode);
    UErrorCode status = U_ZERO_ERROR;
    // matches() anchors the pattern at both ends of the text, unlike find() in contains.
    const bool found = m->matches(status) != 0;
    return U_SUCCESS(status) && found;
}

std::vector<Regex::Match> Regex::allMatches(std::string_view text) const {
    std::vector<Match> out;
    const icu::UnicodeString unicode = toUnicode(text);
    auto m = impl_->matcher(unicode);
    UErrorCode status = U_ZERO_ERROR;
    // Each find() resumes after the previous match. The loop also stops at the first ICU error,
    // which leaves the matches found before it.
    while (m->find(status) && U_SUCCESS(status)) {
        out.push_back(currentMatch(*m, unicode));
    }
    return out;
}

std::optional<Regex::Match> Regex::firstMatch(std::string_view text) const {
    const icu::UnicodeString unicode = toUnicode(text);
    auto m = impl_->matcher(unicode);
    UErrorCode status = U_ZERO_ERROR;
    if (!m->find(status) || U_FAILURE(status)) {
        return std::nullopt;
    }
    return currentMatch(*m, unicode);
}

std::string Regex::replacingAll(std::string_view text, std::string_view replacementTemplate) const {
    const icu::UnicodeString unicode = toUnicode(text);
    auto m = impl_->matcher(unicode);
    UErrorCode status = U_ZERO_ERROR;
    // replaceAll resets the matcher and searches from the start, expanding $n group references in
    // the template.
    const icu::UnicodeString result = m->replaceAll(toUnicode(replacementTemplate), status);
    if (U_FAILURE(status)) {
        throw RegexError(fmt::format("Could not replace with \"{}\": {}", replacementTemplate, u_errorName(status)));
    }
    return toUtf8(result);
}

}  // namespace Platform
