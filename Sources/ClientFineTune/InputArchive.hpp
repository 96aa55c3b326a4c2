// ZIP archives of client recordings (typically an export of the client's app): whether an input is
// one, and unpacking it into a folder while guarding the disk against hostile or broken archives.
//
// Before anything is written the entry list alone is checked: at most 100,000 entries; no
// symbolic links, devices or other special entries; no name that is absolute or climbs out of the
// target through ".."; declared sizes whose sum fits in 64 bits and stays below the free space of
// the target's volume. While writing, every entry is checked against its CRC-32 and may not yield
// more bytes than it declares; any failure then removes the whole target folder.
// Entry names are read as UTF-8 or, when they are not valid UTF-8, as DOS Cyrillic (code page 866).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace ClientFineTune::InputArchive {

// Why an archive cannot be unpacked; what() is the fixed Russian message shown to the user.
class UnpackError : public std::runtime_error {
public:
    enum class Case { unsupportedEntry, tooLarge, notEnoughSpace, damaged };

    // A link, a special file or a name that leaves the target folder; carries the entry's name.
    static UnpackError unsupportedEntry(const std::string& entryName);
    // Too many entries, sizes that overflow, or an entry holding more than it declares.
    static UnpackError tooLarge();
    // The declared sizes do not fit in the free space of the target's volume.
    static UnpackError notEnoughSpace();
    // Not a ZIP archive, a checksum mismatch or another fault the ZIP reader finds.
    static UnpackError damaged();

    Case errorCase() const { return case_; }
    const std::string& entryName() const { return entryName_; }

private:
    UnpackError(Case errorCase, const std::string& message);
    Case case_;
    std::string entryName_;
};

inline constexpr std::uint64_t maximumEntries = 100'000;

// Free bytes of the volume that holds `folder`; no value when unknown (counts as unlimited).
using FreeSpace = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

// The volume's space available to an unprivileged user.
std::optional<std::int64_t> volumeFreeSpace(const std::filesystem::path& folder);

// True when the path's extension is "zip" in any case; the content is not looked at.
bool isArchive(const std::filesystem::path& location);

// An entry's raw name bytes as text: UTF-8 when they are valid UTF-8, otherwise code page 866.
std::string name(std::string_view rawName);

// Replaces `target` with the unpacked archive and returns the content root: the one visible
// top-level folder when the target holds exactly one besides hidden items and "__MACOSX",
// otherwise the target itself. Entries keep their modification times, not their permissions.
// Blocks. Throws UnpackError (the cases above) or Platform::FileError when a folder or file cannot
// be created or written. When the entry list fails a check the target is untouched; when the
// space does not suffice it is left empty; any later failure removes it.
std::filesystem::path unpack(const std::filesystem::path& archive, const std::filesystem::path& target,
                             const FreeSpace& freeSpace = volumeFreeSpace);

}  // namespace ClientFineTune::InputArchive
