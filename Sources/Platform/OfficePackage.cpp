/*
 * Opens a ZIP package once and hands out its parts on request, each read through libzip with the
 * same size cap. The constructor holds the archive open for the object's lifetime. part() reads
 * raw bytes, and xml() builds on part() to parse them. Every failure is reported as a
 * DocumentError carrying the package path.
 */
#include "Platform/OfficePackage.hpp"

namespace Platform::RichDocument {
namespace {

struct EntryCloser {
    void operator()(zip_file_t* entry) const { zip_fclose(entry); }
};

}  // namespace

OfficePackage::OfficePackage(const std::filesystem::path& path, std::uintmax_t unpackedLimit)
    : path_(path), limit_(unpackedLimit) {
    int openError = 0;
    archive_.reset(zip_open(path.c_str(), ZIP_RDONLY, &openError));
    if (!archive_) {
        zip_error_t error;
        zip_error_init_with_code(&error, openError);
        const std::string detail = zip_error_strerror(&error);
        zip_error_fini(&error);
        // Only "not a ZIP" and "inconsistent archive" count as a damaged document; any other open
        // failure, such as a missing file or denied access, counts as unreadable.
        const bool notZip = openError == ZIP_ER_NOZIP || openError == ZIP_ER_INCONS;
        throw DocumentError(notZip ? DocumentError::Case::malformed : DocumentError::Case::unreadable, path, detail);
    }
}

std::optional<std::string> OfficePackage::part(const std::string& name) const {
    using Case = DocumentError::Case;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(archive_.get(), name.c_str(), 0, &stat) != 0) {
        return std::nullopt;
    }
    // The claimed size is checked before any inflating, so an honest oversized entry is refused
    // without work.
    if ((stat.valid & ZIP_STAT_SIZE) != 0 && stat.size > limit_) {
        throw DocumentError(Case::tooLarge, path_, "");
    }
    // The entry closer runs on every exit, including the throws below.
    std::unique_ptr<zip_file_t, EntryCloser> entry(zip_fopen(archive_.get(), name.c_str(), 0));
    if (!entry) {
        throw DocumentError(Case::malformed, path_, zip_strerror(archive_.get()));
    }
    // The size in the directory is only a claim: count what actually inflates.
    std::string bytes;
    // Reading in 64 KiB chunks and checking after each one bounds the memory held to the limit
    // plus one chunk, however large the entry inflates.
    char buffer[1 << 16];
    for (;;) {
        const zip_int64_t n = zip_fread(entry.get(), buffer, sizeof buffer);
        if (n < 0) {
            throw DocumentError(Case::malformed, path_, zip_file_strerror(entry.get()));
        }
        if (n == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > limit_) {
            throw DocumentError(Case::tooLarge, path_, "");
        }
    }
    return bytes;
}

pugi::xml_document OfficePackage::xml(const std::string& name) const {
    const std::optional<std::string> bytes = part(name);
    if (!bytes) {
        // Unlike part(), a missing part is an error here, because a parsed tree is always
        // expected.
        throw DocumentError(DocumentError::Case::malformed, path_, "it has no " + name);
    }
    pugi::xml_document document;
    // Whitespace-only text nodes matter: <w:t xml:space="preserve"> </w:t> is a space.
    const pugi::xml_parse_result result = document.load_buffer(
        bytes->data(), bytes->size(), pugi::parse_default | pugi::parse_ws_pcdata, pugi::encoding_utf8);
    if (!result) {
        throw DocumentError(DocumentError::Case::malformed, path_, result.description());
    }
    return document;
}

}  // namespace Platform::RichDocument
