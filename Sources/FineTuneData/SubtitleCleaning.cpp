// The text cleaner of subtitles and transcripts.
#include "FineTuneData/Subtitles.hpp"
#include "FineTuneData/TextJoining.hpp"

#include "Platform/Regex.hpp"

#include <utility>

namespace FineTuneData::Subtitles {
namespace {

struct CleaningPatterns {
    Platform::Regex tag{"<[^>]*>"};
    Platform::Regex style{"\\{[^}]*\\}"};
    Platform::Regex bracketNote{"\\[[^\\]\\n]*\\]"};
    Platform::Regex parenthesisNote{"\\((?:[^()\\d\\s\\n]+)(?: [^()\\d\\s\\n]+)?\\)"};
    Platform::Regex punctuationSpace{" ([.,!?;:…])"};
};

const CleaningPatterns& patterns() {
    static const CleaningPatterns compiled;
    return compiled;
}

// Every match of a pattern that opens with one character and runs, without `closer`, up to the
// first `closer`, replaced. Text after the last `closer` can hold no match, so it is left out of
// the search: a long tail of openers without a closer would otherwise cost a scan to the end of
// the text for every opener.
std::string replacingDelimited(const Platform::Regex& pattern, std::string_view text, char closer,
                               std::string_view replacement) {
    const std::size_t last = text.rfind(closer);
    if (last == std::string_view::npos) {
        return std::string(text);
    }
    return pattern.replacingAll(text.substr(0, last + 1), replacement) + std::string(text.substr(last + 1));
}

// The bracket note cannot span a line feed, so each line is searched on its own.
std::string replacingBracketNotes(std::string_view text) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        const std::size_t feed = text.find('\n', from);
        const std::string_view line = text.substr(from, feed == std::string_view::npos ? feed : feed - from);
        out += replacingDelimited(patterns().bracketNote, line, ']', " ");
        if (feed == std::string_view::npos) {
            return out;
        }
        out += '\n';
        from = feed + 1;
    }
}

// Every occurrence, left to right, replaced in one pass into a new string: replacing in place
// would move the rest of the text once per occurrence.
std::string replacingEvery(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size());
    std::size_t start = 0;
    for (std::size_t at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
        out.append(text, start, at - start);
        out += to;
        start = at + from.size();
    }
    out.append(text, start);
    return out;
}

}  // namespace

std::string clean(std::string_view text, bool fromOtherTool) {
    const std::string withoutTags = replacingDelimited(patterns().tag, text, '>', "");
    std::string stripped = replacingDelimited(patterns().style, withoutTags, '}', "");
    if (!fromOtherTool) {
        return collapsingWhiteSpace(stripped);
    }
    // Entities are decoded after the tags were removed, so decoded tags stay; "&amp;" comes last
    // so that an encoded entity such as "&amp;lt;" stays the entity text "&lt;".
    static const std::pair<std::string_view, std::string_view> entities[] = {
        {"&nbsp;", " "}, {"&lt;", "<"},  {"&gt;", ">"}, {"&quot;", "\""},
        {"&#39;", "'"},  {"&apos;", "'"}, {"&amp;", "&"},
    };
    for (const auto& [entity, character] : entities) {
        stripped = replacingEvery(stripped, entity, character);
    }
    stripped = replacingEvery(stripped, ">>", " ");
    const std::string withoutNotes = patterns().parenthesisNote.replacingAll(replacingBracketNotes(stripped), " ");
    return patterns().punctuationSpace.replacingAll(collapsingWhiteSpace(withoutNotes), "$1");
}

}  // namespace FineTuneData::Subtitles
