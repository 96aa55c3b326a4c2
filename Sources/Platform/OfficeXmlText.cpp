// .docx and .odt: both are ZIP packages whose main part is XML. The part is unpacked with a cap on
// its size (a small archive can claim or inflate to gigabytes) and walked with pugixml.
#include "Platform/RichDocument.hpp"

#include "Platform/Unicode.hpp"

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <memory>
#include <string>

namespace Platform::RichDocument {
namespace {

struct ArchiveCloser {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

std::string unpackedPart(const std::filesystem::path& path, const char* partName, std::uintmax_t limit) {
    using Case = DocumentError::Case;
    int openError = 0;
    std::unique_ptr<zip_t, ArchiveCloser> archive(zip_open(path.c_str(), ZIP_RDONLY, &openError));
    if (!archive) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        const bool notZip = openError == ZIP_ER_NOZIP || openError == ZIP_ER_INCONS;
        throw DocumentError(notZip ? Case::malformed : Case::unreadable, path, detail);
    }
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive.get(), partName, 0, &stat) != 0) {
        throw DocumentError(Case::malformed, path, std::string("it has no ") + partName);
    }
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit) {
        throw DocumentError(Case::tooLarge, path, "");
    }
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(archive.get(), partName, 0));
    if (!entry) {
        throw DocumentError(Case::malformed, path, zip_strerror(archive.get()));
    }
    // The size in the directory is only a claim: count what actually inflates.
    std::string bytes;
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0) {
            throw DocumentError(Case::malformed, path, zip_file_strerror(entry.get()));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit) {
            throw DocumentError(Case::tooLarge, path, "");
        }
    }
    return bytes;
}

pugi::xml_document parsed(const std::string& xml, const std::filesystem::path& path) {
    pugi::xml_document document;
    // Whitespace-only text nodes matter: <w:t xml:space="preserve"> </w:t> is a space.
    const pugi::xml_parse_result result =
        document.load_buffer(xml.data(), xml.size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) {
        throw DocumentError(DocumentError::Case::malformed, path, result.description());
    }
    return document;
}

// Office Open XML: text lives in w:t runs; w:p ends a paragraph. Deleted text, field instructions,
// properties and the fallback copy of alternate content are not part of the text. Word always
// writes the standard prefixes, so names are compared with them.
void appendWordprocessing(const pugi::xml_node& node, std::string& out) {
    for (const pugi::xml_node& child : node.children()) {
        if (child.type() != pugi::node_element) {
            continue;
        }
        const std::string_view name = child.name();
        if (name == "w:t") {
            out += child.text().get();
        } else if (name == "w:tab") {
            out += '\t';
        } else if (name == "w:br" || name == "w:cr") {
            out += '\n';
        } else if (name == "w:noBreakHyphen") {
            out += '-';
        } else if (name == "w:p") {
            appendWordprocessing(child, out);
            out += '\n';
        } else if (name == "w:pPr" || name == "w:rPr" || name == "w:sectPr" || name == "w:del" ||
                   name == "w:delText" || name == "w:instrText" || name == "mc:Fallback") {
            continue;
        } else {
            appendWordprocessing(child, out);
        }
    }
}

// OpenDocument (standard prefixes, as writers use them) collapses runs of white space in text to one space; text:s, text:tab and
// text:line-break stand for the characters it would otherwise collapse.
struct OpenDocumentWriter {
    std::string out;
    bool lastWasSpace = false;

    void characters(std::string_view text) {
        for (const char c : text) {
            const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
            if (space) {
                if (!lastWasSpace) {
                    out += ' ';
                }
                lastWasSpace = true;
            } else {
                out += c;
                lastWasSpace = false;
            }
        }
    }
    void literal(std::string_view text) {
        out += text;
        lastWasSpace = false;
    }
    void endLine() {
        out += '\n';
        lastWasSpace = true;
    }

    void append(const pugi::xml_node& node) {
        for (const pugi::xml_node& child : node.children()) {
            if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
                characters(child.value());
                continue;
            }
            if (child.type() != pugi::node_element) {
                continue;
            }
            const std::string_view name = child.name();
            if (name == "text:p" || name == "text:h") {
                lastWasSpace = true;  // leading white space of a paragraph is dropped
                append(child);
                endLine();
            } else if (name == "text:s") {
                const int count = std::max(1, child.attribute("text:c").as_int(1));
                literal(std::string(static_cast<std::size_t>(std::min(count, 1000)), ' '));
            } else if (name == "text:tab") {
                literal("\t");
            } else if (name == "text:line-break") {
                endLine();
            } else if (name == "text:note" || name == "text:tracked-changes" || name == "text:sequence-decls" ||
                       name == "text:variable-decls" || name == "text:user-field-decls" || name == "office:forms" ||
                       name == "office:annotation") {
                continue;
            } else {
                append(child);
            }
        }
    }
};

}  // namespace

std::string officeOpenXmlText(const std::filesystem::path& path, std::uintmax_t unpackedLimit) {
    const pugi::xml_document document = parsed(unpackedPart(path, "word/document.xml", unpackedLimit), path);
    const pugi::xml_node body = document.child("w:document").child("w:body");
    if (!body) {
        throw DocumentError(DocumentError::Case::malformed, path, "word/document.xml has no body");
    }
    std::string out;
    appendWordprocessing(body, out);
    return Unicode::sanitized(out);
}

std::string openDocumentText(const std::filesystem::path& path, std::uintmax_t unpackedLimit) {
    const pugi::xml_document document = parsed(unpackedPart(path, "content.xml", unpackedLimit), path);
    const pugi::xml_node text = document.child("office:document-content").child("office:body").child("office:text");
    if (!text) {
        throw DocumentError(DocumentError::Case::malformed, path, "content.xml has no text body");
    }
    OpenDocumentWriter writer;
    writer.append(text);
    return Unicode::sanitized(writer.out);
}

}  // namespace Platform::RichDocument
