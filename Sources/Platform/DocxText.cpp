// .docx: the main document part, named by the package's relationships, walked as WordprocessingML.
// Elements are told apart by their namespace, not by their prefix: Word writes "w:", but other
// programs that save .docx files bind the same namespace to "ns0:" or make it the default.
#include "Platform/OfficePackage.hpp"
#include "Platform/RichDocument.hpp"
#include "Platform/Unicode.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Platform::RichDocument {
namespace {

// Transitional (what Word writes by default) and Strict Office Open XML.
bool isWordNamespace(std::string_view uri) {
    return uri == "http://schemas.openxmlformats.org/wordprocessingml/2006/main" ||
           uri == "http://purl.oclc.org/ooxml/wordprocessingml/main";
}

bool isMainDocumentRelationship(std::string_view type) {
    return type == "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" ||
           type == "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
}

const char* const conventionalMainPart = "word/document.xml";
constexpr std::string_view compatibilityNamespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// The main document part the package's relationships name; Word's usual name when the package
// has no relationships or names none.
std::string mainPartName(const OfficePackage& package) {
    const std::string relationshipsPart = "_rels/.rels";
    if (!package.part(relationshipsPart)) {
        return conventionalMainPart;
    }
    const pugi::xml_document relationships = package.xml(relationshipsPart);
    for (const pugi::xml_node& relationship : relationships.document_element().children()) {
        if (relationship.type() != pugi::node_element ||
            !isMainDocumentRelationship(relationship.attribute("Type").value()) ||
            std::string_view(relationship.attribute("TargetMode").value()) == "External") {
            continue;
        }
        // Targets are relative to the package root, or absolute from it with a leading "/".
        std::string_view target = relationship.attribute("Target").value();
        while (target.starts_with('/')) {
            target.remove_prefix(1);
        }
        if (!target.empty()) {
            return std::string(target);
        }
    }
    return conventionalMainPart;
}

struct ExpandedName {
    std::string_view uri;
    std::string_view local;
};

// The namespace declarations in scope while walking: each prefix ("" for the default namespace)
// with the URIs bound to it by the elements entered, innermost last.
class NamespaceScopes {
public:
    void open(const pugi::xml_node& element) {
        for (const pugi::xml_attribute& attribute : element.attributes()) {
            if (const auto prefix = declaredPrefix(attribute.name())) {
                bound_[std::string(*prefix)].emplace_back(attribute.value());
            }
        }
    }

    void close(const pugi::xml_node& element) {
        for (const pugi::xml_attribute& attribute : element.attributes()) {
            if (const auto prefix = declaredPrefix(attribute.name())) {
                std::vector<std::string>& uris = bound_[std::string(*prefix)];
                if (!uris.empty()) {
                    uris.pop_back();
                }
            }
        }
    }

    ExpandedName name(const pugi::xml_node& element) const {
        const std::string_view qualified = element.name();
        const std::size_t colon = qualified.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : qualified.substr(0, colon);
        const std::string_view local = colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
        const auto found = bound_.find(std::string(prefix));
        if (found == bound_.end() || found->second.empty()) {
            return {{}, local};
        }
        return {found->second.back(), local};
    }

private:
    static std::optional<std::string_view> declaredPrefix(std::string_view attribute) {
        if (attribute == "xmlns") {
            return std::string_view();
        }
        if (attribute.starts_with("xmlns:")) {
            return attribute.substr(6);
        }
        return std::nullopt;
    }

    std::unordered_map<std::string, std::vector<std::string>> bound_;
};

// Text lives in t runs; p ends a paragraph, a table cell ends with a tab and a row with a line
// end. Deleted text, the old place of moved text, field instructions, properties and the fallback
// copy of alternate content are not part of the text.
class WordprocessingText {
public:
    explicit WordprocessingText(NamespaceScopes& namespaces) : namespaces_(namespaces) {}

    bool enter(const pugi::xml_node& node) {
        if (node.type() != pugi::node_element) {
            return false;  // text outside t runs is the file's own indentation
        }
        namespaces_.open(node);
        const bool descend = enterElement(node, namespaces_.name(node));
        if (!descend) {
            namespaces_.close(node);
        }
        return descend;
    }

    void leave(const pugi::xml_node& node) {
        const ExpandedName name = namespaces_.name(node);
        if (isWordNamespace(name.uri)) {
            if (name.local == "p" || name.local == "tr") {
                out_ += '\n';
            } else if (name.local == "tc") {
                // The cell's last paragraph ends with the cell's tab instead of a line end.
                const std::size_t start = cellStarts_.back();
                cellStarts_.pop_back();
                if (out_.size() > start && out_.back() == '\n') {
                    out_.pop_back();
                }
                out_ += '\t';
            }
        }
        namespaces_.close(node);
    }

    const std::string& text() const { return out_; }

private:
    bool enterElement(const pugi::xml_node& node, const ExpandedName& name) {
        if (name.uri == compatibilityNamespace) {
            return name.local != "Fallback";
        }
        if (!isWordNamespace(name.uri)) {
            return true;
        }
        const std::string_view local = name.local;
        if (local == "t") {
            out_ += node.text().get();
        } else if (local == "tab") {
            out_ += '\t';
        } else if (local == "br" || local == "cr") {
            out_ += '\n';
        } else if (local == "noBreakHyphen") {
            out_ += '-';
        } else if (local == "tc") {
            cellStarts_.push_back(out_.size());
            return true;
        } else if (local == "pPr" || local == "rPr" || local == "sectPr" || local == "del" || local == "delText" ||
                   local == "moveFrom" || local == "instrText") {
            return false;
        } else {
            return true;
        }
        return false;
    }

    NamespaceScopes& namespaces_;
    std::string out_;
    std::vector<std::size_t> cellStarts_;
};

bool isWordElement(const NamespaceScopes& namespaces, const pugi::xml_node& node, std::string_view local) {
    if (node.type() != pugi::node_element) {
        return false;
    }
    const ExpandedName name = namespaces.name(node);
    return isWordNamespace(name.uri) && name.local == local;
}

}  // namespace

std::string officeOpenXmlText(const std::filesystem::path& path, std::uintmax_t unpackedLimit) {
    const OfficePackage package(path, unpackedLimit);
    const std::string partName = mainPartName(package);
    const pugi::xml_document document = package.xml(partName);
    NamespaceScopes namespaces;
    const pugi::xml_node root = document.document_element();
    namespaces.open(root);
    pugi::xml_node body;
    if (isWordElement(namespaces, root, "document")) {
        for (const pugi::xml_node& child : root.children()) {
            namespaces.open(child);
            if (isWordElement(namespaces, child, "body")) {
                body = child;
                break;
            }
            namespaces.close(child);
        }
    }
    if (!body) {
        throw DocumentError(DocumentError::Case::malformed, path, partName + " has no body");
    }
    WordprocessingText text(namespaces);
    walk(body, [&](const pugi::xml_node& node) { return text.enter(node); },
         [&](const pugi::xml_node& node) { text.leave(node); });
    return Unicode::sanitized(text.text());
}

}  // namespace Platform::RichDocument
