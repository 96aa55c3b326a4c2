// Internal to this library (included only by its .cpp files): the ZIP package of a .docx or .odt,
// its XML parts unpacked with a cap on their size (a small archive can claim or inflate to
// gigabytes), and a walk over an XML tree that needs no recursion.
#pragma once

#include "Platform/RichDocument.hpp"

#include <pugixml.hpp>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Platform::RichDocument {

class OfficePackage {
public:
    // Opens the package; throws DocumentError (unreadable, malformed) when it is not a ZIP archive.
    OfficePackage(const std::filesystem::path& path, std::uintmax_t unpackedLimit);

    // The unpacked bytes of the named part, or no value when the package has no such part. Throws
    // DocumentError (tooLarge past the limit, malformed when the part does not inflate).
    std::optional<std::string> part(const std::string& name) const;

    // The named part parsed as XML. Throws DocumentError (malformed when the part is missing or
    // not well-formed XML, tooLarge past the limit).
    pugi::xml_document xml(const std::string& name) const;

    const std::filesystem::path& path() const { return path_; }

private:
    struct ArchiveCloser {
        void operator()(zip_t* archive) const { zip_discard(archive); }
    };

    std::filesystem::path path_;
    std::uintmax_t limit_;
    std::unique_ptr<zip_t, ArchiveCloser> archive_;
};

// Visits the nodes below `root` in document order without recursion, so that a document nested a
// hundred thousand elements deep cannot exhaust the stack. `enter(node)` says whether to visit the
// node's children; `leave(node)` runs after the children of every node entered with true.
template <typename Enter, typename Leave>
void walk(const pugi::xml_node& root, Enter&& enter, Leave&& leave) {
    pugi::xml_node node = root.first_child();
    while (node) {
        if (enter(node)) {
            if (const pugi::xml_node child = node.first_child()) {
                node = child;
                continue;
            }
            leave(node);
        }
        while (!node.next_sibling()) {
            node = node.parent();
            if (node == root) {
                return;
            }
            leave(node);
        }
        node = node.next_sibling();
    }
}

}  // namespace Platform::RichDocument
