/*
 * Writes zstd-compressed restricted-pax tar archives for tests. Members can be regular files,
 * folders, symbolic and hard links, character devices or FIFOs, so extraction code can meet every
 * entry kind. The writer and each entry are released by unique_ptr deleters on every path,
 * including thrown errors. Every libarchive status goes through check, which turns errors into
 * exceptions carrying libarchive's message.
 */
#include "DataArchiveWriter.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace FineTuneDataTesting {
namespace {

struct WriterFree {
    void operator()(struct archive* a) const { archive_write_free(a); }
};
struct EntryFree {
    void operator()(struct archive_entry* e) const { archive_entry_free(e); }
};

// ARCHIVE_WARN and better pass; only the lower statuses, failed or fatal, throw.
void check(struct archive* a, int status) {
    if (status < ARCHIVE_WARN) {
        const char* message = archive_error_string(a);
        throw std::runtime_error(std::string("Could not write the test archive: ") + (message ? message : "?"));
    }
}

}  // namespace

void writeDataArchive(const std::filesystem::path& archive, const std::vector<ArchiveMember>& members) {
    // The parent folders must exist before libarchive opens the output file.
    std::filesystem::create_directories(archive.parent_path());
    std::unique_ptr<struct archive, WriterFree> a(archive_write_new());
    check(a.get(), archive_write_set_format_pax_restricted(a.get()));
    check(a.get(), archive_write_add_filter_zstd(a.get()));
    check(a.get(), archive_write_open_filename(a.get(), archive.c_str()));
    for (const ArchiveMember& member : members) {
        std::unique_ptr<struct archive_entry, EntryFree> entry(archive_entry_new());
        archive_entry_set_pathname(entry.get(), member.path.c_str());
        // Every member starts at 0644; folders raise it to 0755 below.
        archive_entry_set_perm(entry.get(), 0644);
        switch (member.kind) {
            case ArchiveMember::Kind::file:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.data.size()));
                break;
            case ArchiveMember::Kind::folder:
                archive_entry_set_filetype(entry.get(), AE_IFDIR);
                archive_entry_set_perm(entry.get(), 0755);
                break;
            case ArchiveMember::Kind::symlink:
                archive_entry_set_filetype(entry.get(), AE_IFLNK);
                archive_entry_set_symlink(entry.get(), member.linkTarget.c_str());
                break;
            // A hard link is written as a regular entry of size 0 that names an earlier member's
            // path; no data follows it.
            case ArchiveMember::Kind::hardlink:
                archive_entry_set_filetype(entry.get(), AE_IFREG);
                archive_entry_set_hardlink(entry.get(), member.linkTarget.c_str());
                archive_entry_set_size(entry.get(), 0);
                break;
            case ArchiveMember::Kind::characterDevice:
                archive_entry_set_filetype(entry.get(), AE_IFCHR);
                // Fixed device numbers; the entry only has to be a character device.
                archive_entry_set_rdevmajor(entry.get(), 1);
                archive_entry_set_rdevminor(entry.get(), 3);
                break;
            case ArchiveMember::Kind::fifo:
                archive_entry_set_filetype(entry.get(), AE_IFIFO);
                break;
        }
        check(a.get(), archive_write_header(a.get(), entry.get()));
        // Only files with content get a data block; empty files and every other kind write a
        // header alone.
        if (member.kind == ArchiveMember::Kind::file && !member.data.empty()) {
            if (archive_write_data(a.get(), member.data.data(), member.data.size()) < 0) {
                // A negative byte count is sent through check as fatal so that it throws with
                // libarchive's error text.
                check(a.get(), ARCHIVE_FATAL);
            }
        }
    }
    // Closing finishes the tar end and the compressed stream, so failures at this point throw as
    // well.
    check(a.get(), archive_write_close(a.get()));
}

}  // namespace FineTuneDataTesting
