// Regular expressions in the ICU syntax (Unicode property classes, lazy quantifiers, look-ahead),
// case-sensitive unless flagged otherwise. Offsets are byte offsets into the UTF-8 text.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace Platform {

class RegexError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Regex {
public:
    struct Match {
        // Whole match first, then each capture group; an unmatched group is no value.
        std::vector<std::optional<std::string>> groups;
        std::size_t begin = 0;  // byte offset of the whole match
        std::size_t end = 0;
        const std::string& text() const { return *groups.front(); }
    };

    // Compiles the pattern; throws RegexError when it is not valid.
    explicit Regex(std::string_view pattern, bool caseInsensitive = false);
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;

    // True when the pattern matches somewhere in the text.
    bool contains(std::string_view text) const;
    // True when the pattern matches the whole text.
    bool matchesWhole(std::string_view text) const;
    std::optional<Match> firstMatch(std::string_view text) const;
    std::vector<Match> allMatches(std::string_view text) const;
    // Replaces every match; the template may name groups as $1, $2 ... and "\$" for a dollar.
    std::string replacingAll(std::string_view text, std::string_view replacementTemplate) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace Platform
