// .odt: content.xml walked as OpenDocument text. OpenDocument writers use the standard prefixes,
// so names are compared with them.
#include "Platform/OfficePackage.hpp"
#include "Platform/RichDocument.hpp"
#include "Platform/Unicode.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace Platform::RichDocument {
namespace {

// Parts of the body that are not its text: notes, change records, declarations, forms, comments,
// and the sources of generated indexes, whose title templates repeat the title the index body
// already holds.
bool isLeftOut(std::string_view name) {
    static const std::unordered_set<std::string_view> names = {
        "text:note",
        "text:tracked-changes",
        "text:sequence-decls",
        "text:variable-decls",
        "text:user-field-decls",
        "office:forms",
        "office:annotation",
        "text:table-of-content-source",
        "text:illustration-index-source",
        "text:table-index-source",
        "text:object-index-source",
        "text:user-index-source",
        "text:alphabetical-index-source",
        "text:bibliography-source",
    };
    return names.contains(name);
}

// OpenDocument collapses runs of white space in text to one space; text:s, text:tab and
// text:line-break stand for the characters it would otherwise collapse. A table cell ends with a
// tab and a row with a line end.
class OpenDocumentText {
public:
    bool enter(const pugi::xml_node& node) {
        if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
            if (paragraphDepth_ > 0) {  // white space between paragraphs and cells only lays out the file
                characters(node.value());
            }
            return false;
        }
        if (node.type() != pugi::node_element) {
            return false;
        }
        const std::string_view name = node.name();
        if (name == "text:p" || name == "text:h") {
            lastWasSpace_ = true;  // leading white space of a paragraph is dropped
            ++paragraphDepth_;
            return true;
        }
        if (name == "table:table-cell") {
            cellStarts_.push_back(out_.size());
            return true;
        }
        if (name == "text:s") {
            const int count = std::max(1, node.attribute("text:c").as_int(1));
            literal(std::string(static_cast<std::size_t>(std::min(count, 1000)), ' '));
        } else if (name == "text:tab") {
            literal("\t");
        } else if (name == "text:line-break") {
            endLine();
        } else if (!isLeftOut(name)) {
            return true;
        }
        return false;
    }

    void leave(const pugi::xml_node& node) {
        const std::string_view name = node.name();
        if (name == "text:p" || name == "text:h") {
            --paragraphDepth_;
            endLine();
        } else if (name == "table:table-row") {
            endLine();
        } else if (name == "table:table-cell") {
            // The cell's last paragraph ends with the cell's tab instead of a line end.
            const std::size_t start = cellStarts_.back();
            cellStarts_.pop_back();
            if (out_.size() > start && out_.back() == '\n') {
                out_.pop_back();
            }
            literal("\t");
        }
    }

    const std::string& text() const { return out_; }

private:
    void characters(std::string_view text) {
        for (const char c : text) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space) {
                if (!lastWasSpace_) {
                    out_ += ' ';
                }
                lastWasSpace_ = true;
            } else {
                out_ += c;
                lastWasSpace_ = false;
            }
        }
    }
    void literal(std::string_view text) {
        out_ += text;
        lastWasSpace_ = false;
    }
    void endLine() {
        out_ += '\n';
        lastWasSpace_ = true;
    }

    std::string out_;
    bool lastWasSpace_ = false;
    int paragraphDepth_ = 0;
    std::vector<std::size_t> cellStarts_;
};

}  // namespace

std::string openDocumentText(const std::filesystem::path& path, std::uintmax_t unpackedLimit) {
    const pugi::xml_document document = OfficePackage(path, unpackedLimit).xml("content.xml");
    const pugi::xml_node body = document.child("office:document-content").child("office:body").child("office:text");
    if (!body) {
        throw DocumentError(DocumentError::Case::malformed, path, "content.xml has no text body");
    }
    OpenDocumentText text;
    walk(body, [&](const pugi::xml_node& node) { return text.enter(node); },
         [&](const pugi::xml_node& node) { text.leave(node); });
    return Unicode::sanitized(text.text());
}

}  // namespace Platform::RichDocument
