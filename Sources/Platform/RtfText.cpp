// Our own RTF reader: enough of the format to get a document's text. It follows groups, skips
// destinations that hold no body text (font and style tables, pictures, fields' instructions,
// headers, footers, "\*" extensions, the plain copy of nested tables for readers without them),
// leaves out hidden text (\v), decodes 8-bit text in the code page of the current font
// (\fcharset or \cpg from the font table) or of the document (\ansicpg), and Unicode escapes
// (\uN with the \ucN replacement characters after them skipped).
#include "Platform/RichDocument.hpp"

#include "Platform/TextEncoding.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <charconv>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Platform::RichDocument {
namespace {

// Depth limit for the stack of open groups: openGroup throws a malformed error once the stack, the
// base entry included, already holds this many, so deeply nested braces cannot grow it without
// bound.
constexpr std::size_t maximumGroupDepth = 4096;

// Formatting that RTF scopes to a group: openGroup copies the enclosing group's state and
// closeGroup discards it, so anything set inside braces ends at the matching "}".
struct GroupState {
    // Set by "\*", \fonttbl or a skipped destination; once set, it lasts for the rest of the
    // group, and nested groups inherit it.
    bool skipping = false;
    bool hidden = false;           // \v: text the document does not show
    // Marks the \fonttbl group and the groups inside it, where \f names the font being defined and
    // \fcharset or \cpg give that font's code page instead of selecting anything.
    bool inFontTable = false;
    int unicodeSkip = 1;           // \ucN: characters that stand in for each \uN
    std::optional<int> codePage;   // of the current font; none: the document's
};

// Maps an \fcharset number to a code page, for example 204 to 1251. It returns 0 for a charset not
// in the table, and the caller takes that to mean the font has no code page of its own.
int codePageOfCharset(int charset) {
    static const std::unordered_map<int, int> table = {
        {0, 1252},   {2, 1252},   {77, 10000}, {89, 10007}, {128, 932},  {129, 949}, {130, 1361},
        {134, 936},  {136, 950},  {161, 1253}, {162, 1254}, {163, 1258}, {177, 1255}, {178, 1256},
        {186, 1257}, {204, 1251}, {222, 874},  {238, 1250}, {254, 437},  {255, 850},
    };
    const auto found = table.find(charset);
    return found == table.end() ? 0 : found->second;
}

// Control words whose text is never body text. controlWord sets skipping on the current group when
// it meets one, which hides everything up to that group's closing brace.
bool isSkippedDestination(std::string_view word) {
    static const std::unordered_set<std::string_view> destinations = {
        "colortbl", "stylesheet", "info", "pict", "object", "objdata", "header", "headerl", "headerr", "headerf",
        "footer", "footerl", "footerr", "footerf", "footnote", "annotation", "atnid", "atnauthor", "xe", "tc", "txe",
        "rxe", "fldinst", "themedata", "colorschememapping", "datastore", "latentstyles", "listtable",
        "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "filetbl", "pntext", "pntxta", "pntxtb",
        "listtext", "nonshppict", "shpinst", "sp", "sn", "sv", "mmathPr", "ftnsep", "ftnsepc", "ftncn", "aftnsep",
        "aftnsepc", "aftncn", "userprops", "docvar", "template", "bkmkstart", "bkmkend", "private", "pgdsctbl",
        "protusertbl", "wgrffmtfilter", "fchars", "lchars", "nonesttables"};
    return destinations.contains(word);
}

// Control words that stand for text. Breaks and row ends become "\n", tabs and cells become "\t",
// and the rest are typographic characters given as UTF-8. The table is built once as a
// function-local static.
const std::unordered_map<std::string_view, std::string_view>& characterWords() {
    static const std::unordered_map<std::string_view, std::string_view> words = {
        {"par", "\n"},          {"line", "\n"},          {"sect", "\n"},         {"page", "\n"},
        {"row", "\n"},          {"nestrow", "\n"},       {"tab", "\t"},          {"cell", "\t"},
        {"nestcell", "\t"},     {"emdash", "\u2014"},    {"endash", "\u2013"},   {"emspace", "\u2003"},
        {"enspace", "\u2002"},  {"qmspace", "\u2005"},   {"bullet", "\u2022"},   {"lquote", "\u2018"},
        {"rquote", "\u2019"},   {"ldblquote", "\u201C"}, {"rdblquote", "\u201D"}, {"zwj", "\u200D"},
        {"zwnj", "\u200C"},     {"ltrmark", "\u200E"},   {"rtlmark", "\u200F"},
    };
    return words;
}

// Single-pass reader. position_ walks the input, and groups_ is a stack of GroupState. Literal and
// hex-escaped bytes wait in bytes_ until their code page changes or other text arrives, and out_
// gathers the UTF-8 result.
class RtfReader {
public:
    explicit RtfReader(std::string_view rtf) : rtf_(rtf) {}

    std::string text() {
        // Base entry, never popped. The document's opening "{" pushes a second entry, and closing
        // that one brings the stack back to one entry, which ends reading.
        groups_.push_back(GroupState{});
        while (position_ < rtf_.size()) {
            const char c = rtf_[position_++];
            if (c == '{') {
                openGroup();
            } else if (c == '}') {
                // The base entry is never popped; with only it left, the check below stops the
                // loop.
                if (groups_.size() > 1) {
                    closeGroup();
                }
                if (groups_.size() == 1) {
                    break;  // the document's own closing brace: anything after it is not RTF
                }
            } else if (c == '\\') {
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                continue;  // line ends in the file are not text
            } else {
                // Any other character is one byte of text in the current code page; the cast keeps
                // bytes above 0x7F from turning negative.
                byte(static_cast<unsigned char>(c));
            }
        }
        // Bytes still buffered, and a high surrogate left without its pair, are written out before
        // the result is returned.
        flushBytes();
        return Unicode::sanitized(out_);
    }

private:
    // The innermost open group; groups_ is not empty after text() pushes the base.
    GroupState& state() { return groups_.back(); }

    void openGroup() {
        if (groups_.size() >= maximumGroupDepth) {
            throw DocumentError(DocumentError::Case::malformed, {}, "its groups are nested too deeply");
        }
        flushBytes();
        pendingSkip_ = 0;
        groups_.push_back(groups_.back());
    }

    void closeGroup() {
        flushBytes();
        pendingSkip_ = 0;
        groups_.pop_back();
    }

    // One literal byte of text in the current code page.
    void byte(unsigned char value) {
        if (consumeSkip() || !showing()) {
            return;
        }
        const int page = currentCodePage();
        // Bytes are buffered per code page so each run is decoded whole. In page 932, the escapes
        // \'82\'a0 are two bytes of one character and must reach the decoder together.
        if (!bytes_.empty() && page != bytesCodePage_) {
            flushBytes();
        }
        bytesCodePage_ = page;
        bytes_.push_back(static_cast<char>(value));
    }

    bool showing() { return !state().skipping && !state().hidden; }

    // Flushing first keeps buffered bytes ahead of this text, in document order.
    void emit(std::string_view text) {
        if (!showing()) {
            return;
        }
        flushBytes();
        out_ += text;
    }

    void emitScalar(char32_t scalar) {
        if (!showing()) {
            return;
        }
        if (scalar >= 0xD800 && scalar <= 0xDBFF) {
            // flushBytes turns an earlier high surrogate that is still waiting into U+FFFD before
            // this one is stored.
            flushBytes();
            highSurrogate_ = scalar;
            return;
        }
        if (scalar >= 0xDC00 && scalar <= 0xDFFF && highSurrogate_ != 0) {
            scalar = 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (scalar - 0xDC00);
        }
        highSurrogate_ = 0;
        emit(Unicode::utf8(scalar));
    }

    // Decodes the buffered run in the code page it was read in and appends it. A held high
    // surrogate that no low surrogate followed becomes U+FFFD first.
    void flushBytes() {
        if (highSurrogate_ != 0) {
            highSurrogate_ = 0;
            out_ += "\uFFFD";
        }
        if (bytes_.empty()) {
            return;
        }
        out_ += TextEncoding::lenientCodePage(bytes_, bytesCodePage_);
        bytes_.clear();
    }

    // Lookup order: first the code page of the font the group selected, then the \deff default
    // font's page from the font table, then the document page set by \ansicpg, \mac, \pc or \pca,
    // which starts as 1252.
    int currentCodePage() const {
        if (const auto& page = groups_.back().codePage) {
            return *page;
        }
        // Text before any \f is in the default font.
        const auto found = fontCodePages_.find(defaultFont_);
        return found != fontCodePages_.end() ? found->second : documentCodePage_;
    }

    // After \uN the next N "characters" (bytes, escapes or control words) are the fallback for
    // readers without Unicode and are dropped.
    bool consumeSkip() {
        if (pendingSkip_ > 0) {
            --pendingSkip_;
            return true;
        }
        return false;
    }

    // A backslash at the end of the input is ignored. A non-letter after it is a control symbol;
    // letters form a control word, with an optional signed decimal parameter.
    void controlSequence() {
        if (position_ >= rtf_.size()) {
            return;
        }
        const char c = rtf_[position_];
        if (!isAsciiLetter(c)) {
            ++position_;
            controlSymbol(c);
            return;
        }
        const std::size_t wordStart = position_;
        while (position_ < rtf_.size() && isAsciiLetter(rtf_[position_])) {
            ++position_;
        }
        const std::string_view word = rtf_.substr(wordStart, position_ - wordStart);
        std::optional<int> parameter;
        const std::size_t numberStart = position_;
        if (position_ < rtf_.size() && rtf_[position_] == '-') {
            ++position_;
        }
        while (position_ < rtf_.size() && rtf_[position_] >= '0' && rtf_[position_] <= '9') {
            ++position_;
        }
        if (position_ > numberStart) {
            long long value = 0;
            const auto [end, error] = std::from_chars(rtf_.data() + numberStart, rtf_.data() + position_, value);
            if (error == std::errc() && end == rtf_.data() + position_) {
                parameter = static_cast<int>(std::clamp<long long>(value, -(1LL << 31), (1LL << 31) - 1));
            } else if (error == std::errc::result_out_of_range) {
                // More digits than a long long holds give plus or minus 2^30 instead of failing.
                parameter = rtf_[numberStart] == '-' ? -(1 << 30) : (1 << 30);
            } else {
                position_ = numberStart;  // a lone "-" is not a parameter
            }
        }
        if (position_ < rtf_.size() && rtf_[position_] == ' ') {
            ++position_;  // the space that ends a control word belongs to it
        }
        controlWord(word, parameter);
    }

    static bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    void controlSymbol(char c) {
        switch (c) {
            case '\'': {
                // A hex escape goes through byte(), so it is decoded in the current code page like
                // literal text and counts as one fallback character. Without two hex digits,
                // nothing is consumed and the characters after it are read as text.
                const std::optional<unsigned char> value = hexByte();
                if (value) {
                    byte(*value);
                }
                return;
            }
            case '*':
                state().skipping = true;  // extensions a reader may ignore: none of them is body text
                return;
            case '\\':
            case '{':
            case '}':
                if (!consumeSkip()) {
                    emit(std::string(1, c));
                }
                return;
            case '~':
                if (!consumeSkip()) {
                    emit("\u00A0");
                }
                return;
            case '_':
                if (!consumeSkip()) {
                    emit("\u2011");
                }
                return;
            // A backslash before a raw line end is a paragraph mark, unlike bare line ends, which
            // text() drops.
            case '\r':
            case '\n':
                if (!consumeSkip()) {
                    emit("\n");
                }
                return;
            default:
                consumeSkip();  // \- optional hyphen, \: index subentry, \| formula: no text
                return;
        }
    }

    std::optional<unsigned char> hexByte() {
        // With fewer than two characters left, the rest of the input is dropped, which ends
        // reading.
        if (position_ + 2 > rtf_.size()) {
            position_ = rtf_.size();
            return std::nullopt;
        }
        unsigned value = 0;
        const auto [end, error] = std::from_chars(rtf_.data() + position_, rtf_.data() + position_ + 2, value, 16);
        if (error != std::errc() || end != rtf_.data() + position_ + 2) {
            return std::nullopt;
        }
        position_ += 2;
        return static_cast<unsigned char>(value);
    }

    void controlWord(std::string_view word, std::optional<int> parameter) {
        if (word == "bin") {
            // Raw binary data follows; it is never text.
            const auto length = static_cast<std::size_t>(std::max(0, parameter.value_or(0)));
            position_ = std::min(rtf_.size(), position_ + length);
            consumeSkip();
            return;
        }
        if (word == "u") {
            if (!parameter) {
                return;
            }
            int value = *parameter;
            if (value < 0) {
                value += 65536;
            }
            if (!consumeSkip()) {
                emitScalar(static_cast<char32_t>(std::clamp(value, 0, 0xFFFF)));
            }
            pendingSkip_ = state().unicodeSkip;
            return;
        }
        // Any other control word inside a fallback is dropped whole, whatever it would have set.
        if (consumeSkip()) {
            return;
        }
        if (word == "uc") {
            state().unicodeSkip = std::max(0, parameter.value_or(1));
        } else if (word == "v") {
            // \v and \v1 start hidden text, and \v0 ends it.
            state().hidden = parameter.value_or(1) != 0;
        } else if (word == "plain") {
            state().hidden = false;  // back to the default character formatting, which shows
        } else if (word == "fonttbl") {
            // The font names are not shown, but the table's \f, \fcharset and \cpg words are still
            // read because they do not depend on showing().
            state().skipping = true;
            state().inFontTable = true;
        } else if (word == "f") {
            fontCommand(parameter.value_or(0));
        } else if (word == "fcharset" && state().inFontTable) {
            if (const int page = codePageOfCharset(parameter.value_or(0)); page != 0) {
                fontCodePages_[definedFont_] = page;
            } else {
                // An unknown charset removes a code page recorded earlier for the same font.
                fontCodePages_.erase(definedFont_);
            }
        } else if (word == "cpg" && state().inFontTable) {
            // A \cpg after \fcharset in the same font entry overrides it, and a page TextEncoding
            // does not know is ignored.
            if (parameter && TextEncoding::knowsCodePage(*parameter)) {
                fontCodePages_[definedFont_] = *parameter;
            }
        } else if (word == "ansicpg") {
            if (parameter && TextEncoding::knowsCodePage(*parameter)) {
                documentCodePage_ = *parameter;
            }
        } else if (word == "mac") {
            documentCodePage_ = 10000;
        } else if (word == "pc") {
            documentCodePage_ = 437;
        } else if (word == "pca") {
            documentCodePage_ = 850;
        } else if (word == "deff") {
            defaultFont_ = parameter.value_or(0);
        } else if (isSkippedDestination(word)) {
            state().skipping = true;
        } else if (const auto found = characterWords().find(word); found != characterWords().end()) {
            emit(found->second);
        }
    }

    // In the font table, \fN names the font being defined. Elsewhere it selects a font: the group
    // takes that font's code page, or, for a font without one, clears its own so that
    // currentCodePage falls back to the default font and then to the document page.
    void fontCommand(int font) {
        if (state().inFontTable) {
            definedFont_ = font;
            return;
        }
        const auto found = fontCodePages_.find(font);
        if (found != fontCodePages_.end()) {
            state().codePage = found->second;
        } else {
            state().codePage.reset();
        }
    }

    // A view into the caller's text, which must outlive the reader; rtfText keeps it alive for the
    // call.
    std::string_view rtf_;
    std::size_t position_ = 0;
    std::vector<GroupState> groups_;
    // Font number to code page, filled from the font table's \fcharset and \cpg.
    std::map<int, int> fontCodePages_;
    // The font whose entry the font table is reading; \fcharset and \cpg apply to it.
    int definedFont_ = 0;
    int defaultFont_ = 0;
    int documentCodePage_ = 1252;
    int pendingSkip_ = 0;
    char32_t highSurrogate_ = 0;
    std::string bytes_;
    int bytesCodePage_ = 1252;
    std::string out_;
};

}  // namespace

// Only the signature is checked up front. A document without its closing brace is read to the end
// of the input.
std::string rtfText(std::string_view rtf) {
    if (!rtf.starts_with("{\\rtf")) {
        throw DocumentError(DocumentError::Case::malformed, {}, "it does not start with {\\rtf");
    }
    return RtfReader(rtf).text();
}

}  // namespace Platform::RichDocument
