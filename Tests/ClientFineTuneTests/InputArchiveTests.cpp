/*
 * Checks how InputArchive recognises, names, roots and unpacks ZIP input, and how it rejects
 * hostile or damaged archives. Most archives come from TestArchive. Helpers patch their bytes in
 * place or write one from scratch, to declare sizes or names that no normal archive has. Each test
 * works in its own temporary folder and passes a free-space callback, so the space check is
 * decided by the case. For each error case, the check also pins down what is left of the target
 * folder: untouched, left empty, or removed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

#include "../Support/TempFolder.hpp"
#include "ClientFineTune/InputArchive.hpp"
#include "Platform/Files.hpp"
#include "TestArchive.hpp"

using namespace ClientFineTune;
namespace fs = std::filesystem;
using Error = InputArchive::UnpackError;

namespace {

// Every path below the folder, relative, sorted.
std::vector<std::string> tree(const fs::path& folder) {
    // Folders are listed too, and sorting makes the result independent of directory iteration
    // order.
    std::vector<std::string> paths;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
        paths.push_back(item.path().lexically_relative(folder).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Rewrites the 32-bit little-endian field at `offset` after every occurrence of the signature.
void patchField(const fs::path& archive, const std::string& signature, std::size_t offset, std::uint32_t value) {
    std::string bytes = Platform::Files::read(archive);
    // Patches in place without changing the length, so every other offset stays valid. The offset
    // counts from the start of the signature. For example, value 10 becomes the bytes 0A 00 00 00.
    for (std::size_t at = bytes.find(signature); at != std::string::npos; at = bytes.find(signature, at + 1)) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    }
    Platform::Files::writeAtomically(archive, bytes);
}

// Declares a smaller uncompressed size for every entry, in the local and the central headers.
void declareSize(const fs::path& archive, std::uint32_t size) {
    // In the ZIP format, the uncompressed size sits 22 bytes into a local header and 24 bytes into
    // a central directory record.
    patchField(archive, std::string("PK\x03\x04", 4), 22, size);
    patchField(archive, std::string("PK\x01\x02", 4), 24, size);
}

// Every use in this file swaps in text of the same length, so the archive's recorded sizes and
// offsets still hold.
void replaceBytes(const fs::path& archive, const std::string& from, const std::string& to) {
    std::string bytes = Platform::Files::read(archive);
    for (std::size_t at = bytes.find(from); at != std::string::npos; at = bytes.find(from, at + 1)) {
        bytes.replace(at, from.size(), to);
    }
    Platform::Files::writeAtomically(archive, bytes);
}

// An archive of empty stored entries, each declaring `declared` bytes through a 64-bit extra field,
// written byte by byte since no archiver writes such sizes without the data.
void writeHugeDeclarations(const fs::path& archive, const std::vector<std::string>& names, std::uint64_t declared) {
    std::string local;
    std::string central;
    // Little-endian, lowest byte first. For example, put(to, 0x0001, 2) appends 01 00.
    const auto put = [](std::string& to, std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i, value >>= 8) {
            to.push_back(static_cast<char>(value & 0xFF));
        }
    };
    // 2 + 2 + 8 = 12 bytes, matching the extra-field length written into both headers.
    const auto extra = [&](std::string& to) {
        put(to, 0x0001, 2);
        put(to, 8, 2);
        put(to, declared, 8);
    };
    for (const std::string& name : names) {
        // Captured before the header is appended, so the central record points at this entry's
        // local header.
        const std::size_t offset = local.size();
        put(local, 0x04034b50, 4);
        put(local, 45, 2);
        put(local, 0, 2 + 2 + 2);
        put(local, 0x21, 2);
        put(local, 0, 4 + 4);
        // A 32-bit size of all ones makes a ZIP reader take the 64-bit value from the extra field
        // instead.
        put(local, 0xFFFFFFFF, 4);
        put(local, name.size(), 2);
        put(local, 12, 2);
        local += name;
        extra(local);
        put(central, 0x02014b50, 4);
        put(central, 0x031E, 2);
        put(central, 45, 2);
        put(central, 0, 2 + 2 + 2);
        put(central, 0x21, 2);
        put(central, 0, 4 + 4);
        put(central, 0xFFFFFFFF, 4);
        put(central, name.size(), 2);
        put(central, 12, 2);
        put(central, 0, 2 + 2 + 2 + 4);
        put(central, offset, 4);
        central += name;
        extra(central);
    }
    // The central directory starts right after the last local header, so its offset is
    // local.size().
    std::string end;
    put(end, 0x06054b50, 4);
    put(end, 0, 2 + 2);
    put(end, names.size(), 2);
    put(end, names.size(), 2);
    put(end, central.size(), 4);
    put(end, local.size(), 4);
    put(end, 0, 2);
    Platform::Files::writeAtomically(archive, local + central + end);
}

// 2^40 bytes, far more than any archive here needs, so the free-space check never decides these
// cases.
std::optional<std::int64_t> plenty(const fs::path&) { return std::int64_t{1} << 40; }

// "Запись.txt" and "Записи/Запись.txt" as an archiver working in code page 866 writes them.
const std::string cp866Name = "\x87\xA0\xAF\xA8\xE1\xEC.txt";
const std::string cp866Path = "\x87\xA0\xAF\xA8\xE1\xA8/" + cp866Name;

}  // namespace

// Only the last extension counts, matched without regard to case. The path need not exist.
TEST(InputArchive, RecognisesArchivesByExtension) {
    EXPECT_TRUE(InputArchive::isArchive("/in/Записи.zip"));
    EXPECT_TRUE(InputArchive::isArchive("/in/EXPORT.ZIP"));
    EXPECT_TRUE(InputArchive::isArchive("relative.Zip"));
    EXPECT_FALSE(InputArchive::isArchive("/in/zip"));
    EXPECT_FALSE(InputArchive::isArchive("/in/a.zip.part"));
    EXPECT_FALSE(InputArchive::isArchive("/in/folder"));
}

// Valid UTF-8, including plain ASCII, is kept as it is. Other bytes are read as code page 866,
// where every byte maps to some character.
TEST(InputArchive, EntryNames) {
    struct Case {
        const char* name;
        std::string raw;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", "Записи/a.txt", "Записи/a.txt"},
        {"plain ASCII", "clips/a.wav", "clips/a.wav"},
        {"code page 866", cp866Path, "Записи/Запись.txt"},
        {"code page 866 decodes every byte", "\xff\x80", "\u00a0\u0410"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(InputArchive::name(c.raw), c.expected);
    }
}

// A single top-level folder becomes the root when the only other top-level items are __MACOSX or
// hidden files. One loose file, two folders or no entries leave the target itself as the root.
TEST(InputArchive, ChoosesTheContentRoot) {
    struct Case {
        const char* name;
        std::function<void(TestArchive&)> fill;
        std::string root;  // relative to the target; "" for the target itself
    };
    const Case cases[] = {
        {"one folder beside __MACOSX",
         [](TestArchive& a) {
             a.file("Записи/1.wav", "RIFF").file("Записи/1.txt", "текст").file("__MACOSX/Записи/._1.wav", "x");
         },
         "Записи"},
        {"one folder beside a hidden file",
         [](TestArchive& a) { a.file("Записи/1.wav", "RIFF").file(".DS_Store", "x"); }, "Записи"},
        {"one folder given only by a folder entry", [](TestArchive& a) { a.folder("Пусто/"); }, "Пусто"},
        {"one file", [](TestArchive& a) { a.file("1.wav", "RIFF"); }, ""},
        {"two folders", [](TestArchive& a) { a.file("a/1.wav", "RIFF").file("b/1.wav", "RIFF"); }, ""},
        {"no entries", [](TestArchive&) {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("archive-root");
        TestArchive archive(folder / "input.zip");
        c.fill(archive);
        archive.close();
        const fs::path root = InputArchive::unpack(folder / "input.zip", folder / "target", plenty);
        EXPECT_EQ(root, c.root.empty() ? folder / "target" : folder / "target" / c.root);
    }
}

TEST(InputArchive, UnpacksNamesTimesAndContents) {
    TempFolder folder("archive-unpack");
    const std::time_t modified = 1'600'000'000;  // even, as the archive's times have two-second steps
    TestArchive archive(folder / "input.zip");
    // The "a/.." step stays inside the archive's folder, so the entry is accepted and lands at
    // Записи/b.txt.
    archive.file("Записи/a/../b.txt", "b", modified)
        .file(cp866Path, "запись")
        .file("Записи/long.txt", std::string(100'000, 'x'), modified, true)
        .folder("Записи/пусто/");
    archive.close();
    // old.txt is missing from the expected tree, so unpacking replaces the target rather than
    // merging into it.
    folder.write("target/old.txt", "from an earlier unpacking");

    const fs::path root = InputArchive::unpack(folder / "input.zip", folder / "target", plenty);
    EXPECT_EQ(root, folder / "target/Записи");
    EXPECT_EQ(tree(folder / "target"), (std::vector<std::string>{"Записи", "Записи/b.txt", "Записи/long.txt",
                                                                 "Записи/Запись.txt", "Записи/пусто"}));
    EXPECT_EQ(Platform::Files::read(root / "Запись.txt"), "запись");
    EXPECT_EQ(Platform::Files::read(root / "long.txt"), std::string(100'000, 'x'));
    EXPECT_EQ(fs::last_write_time(root / "b.txt"),
              fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(modified)));
    EXPECT_EQ(fs::last_write_time(root / "long.txt"), fs::last_write_time(root / "b.txt"));
}

TEST(InputArchive, HostileArchives) {
    // The process id keeps parallel test processes from sharing the file that the last check looks
    // for.
    const std::string outside = "orvelin-outside-" + std::to_string(::getpid()) + ".txt";
    struct Case {
        const char* name;
        std::function<void(const fs::path& archive)> make;
        Error::Case error;
        std::string entryName;         // for unsupportedEntry
        // From the checks after each case: a failure caught before anything is written leaves
        // earlier.txt in place; a notEnoughSpace failure leaves an empty target; any other failure
        // leaves no target at all.
        bool targetUntouched = false;  // failed before the target was replaced
        InputArchive::FreeSpace freeSpace = plenty;
    };
    const Case cases[] = {
        {"climbing out",
         [](const fs::path& a) { TestArchive(a).file("ok.txt", "x").file("../outside.txt", "x").close(); },
         Error::Case::unsupportedEntry, "../outside.txt", true},
        {"climbing out after a folder",
         [](const fs::path& a) { TestArchive(a).file("a/../../outside.txt", "x").close(); },
         Error::Case::unsupportedEntry, "a/../../outside.txt", true},
        {"climbing out behind a NUL byte",
         [](const fs::path& a) {
             TestArchive(a).file("../../Xtmp/evil.txt", "x").close();
             // The expected entry name shows the NUL reported as a space, so it cannot end the
             // name early at "../../".
             replaceBytes(a, "Xtmp", std::string("\0tmp", 4));
         },
         Error::Case::unsupportedEntry, "../../ tmp/evil.txt", true},
        {"absolute name", [&outside](const fs::path& a) { TestArchive(a).file("/tmp/" + outside, "x").close(); },
         Error::Case::unsupportedEntry, "/tmp/" + outside, true},
        {"symbolic link",
         [](const fs::path& a) {
             TestArchive(a).file("a.txt", "x").special("link", "/etc/passwd", S_IFLNK | 0777).close();
         },
         Error::Case::unsupportedEntry, "link", true},
        {"device", [](const fs::path& a) { TestArchive(a).special("null", "", S_IFCHR | 0666).close(); },
         Error::Case::unsupportedEntry, "null", true},
        {"declared sizes whose sum overflows",
         [](const fs::path& a) {
             // 2^63 + 2^63 = 2^64, which wraps a 64-bit sum, and this must be caught as tooLarge.
             // The single-entry case below fits in 64 bits but exceeds even plenty, so it reaches
             // the space check instead.
             writeHugeDeclarations(a, {"a.wav", "b.wav"}, std::uint64_t{1} << 63);
         },
         Error::Case::tooLarge, "", true},
        {"one declared size beyond the free space",
         [](const fs::path& a) { writeHugeDeclarations(a, {"a.wav"}, std::uint64_t{1} << 63); },
         Error::Case::notEnoughSpace, ""},
        {"not a ZIP archive", [](const fs::path& a) { Platform::Files::writeAtomically(a, "PK but not really"); },
         Error::Case::damaged, "", true},
        {"cut short",
         [](const fs::path& a) {
             TestArchive(a).file("a.txt", std::string(5000, 'a')).close();
             const std::string bytes = Platform::Files::read(a);
             // Keeping only the first half drops the end record, which lies at the end of the
             // file.
             Platform::Files::writeAtomically(a, bytes.substr(0, bytes.size() / 2));
         },
         Error::Case::damaged, "", true},
        {"checksum mismatch",
         [](const fs::path& a) {
             TestArchive(a).file("a.txt", "hello world").close();
             // Same length, so only the stored checksum disagrees. This is found while extracting,
             // after the target was replaced, so no target is left.
             replaceBytes(a, "hello world", "hello wOrld");
         },
         Error::Case::damaged, ""},
        {"more stored bytes than declared",
         [](const fs::path& a) {
             TestArchive(a).file("a.txt", "hello world").close();
             // The entry stores 11 bytes but now declares 10, so extraction runs past the declared
             // size.
             declareSize(a, 10);
         },
         Error::Case::tooLarge, ""},
        {"a bomb declaring ten bytes",
         [](const fs::path& a) {
             TestArchive(a).file("bomb.txt", std::string(10'000'000, 'a'), {}, true).close();
             declareSize(a, 10);
         },
         Error::Case::tooLarge, ""},
        {"free space equal to the total",
         [](const fs::path& a) { TestArchive(a).file("a.txt", "12345").file("b.txt", "67890").close(); },
         Error::Case::notEnoughSpace, "", false, [](const fs::path&) { return std::optional<std::int64_t>(10); }},
        {"negative free space counts as none", [](const fs::path& a) { TestArchive(a).close(); },
         Error::Case::notEnoughSpace, "", false, [](const fs::path&) { return std::optional<std::int64_t>(-5); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("archive-hostile");
        c.make(folder / "input.zip");
        folder.write("target/earlier.txt", "earlier");
        // Only UnpackError is caught; any other exception fails the test through gtest.
        try {
            InputArchive::unpack(folder / "input.zip", folder / "target", c.freeSpace);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(), c.error) << error.what();
            EXPECT_EQ(error.entryName(), c.entryName);
        }
        if (c.targetUntouched) {
            EXPECT_EQ(tree(folder.path()), (std::vector<std::string>{"input.zip", "target", "target/earlier.txt"}));
        } else if (c.error == Error::Case::notEnoughSpace) {
            EXPECT_EQ(tree(folder.path()), (std::vector<std::string>{"input.zip", "target"}));
        } else {
            EXPECT_EQ(tree(folder.path()), std::vector<std::string>{"input.zip"});
        }
        EXPECT_FALSE(fs::exists(fs::temp_directory_path() / outside));
    }
}

// The ZIP reader hands names over with NUL bytes turned into spaces, so a NUL can never cut a
// name short and change where it lands.
TEST(InputArchive, NulBytesInNamesBecomeSpaces) {
    TempFolder folder("archive-nul");
    TestArchive(folder / "input.zip").file("aXb.txt", "x").close();
    // "aXb" and "a\0b" have the same length, so the headers stay consistent.
    replaceBytes(folder / "input.zip", "aXb", std::string("a\0b", 3));
    InputArchive::unpack(folder / "input.zip", folder / "target", plenty);
    EXPECT_EQ(tree(folder / "target"), std::vector<std::string>{"a b.txt"});
}

TEST(InputArchive, ErrorMessages) {
    // Exact message texts are compared, including the entry name and the final period.
    EXPECT_STREQ(Error::unsupportedEntry("../a.txt").what(), "В архиве есть недопустимый объект: ../a.txt.");
    EXPECT_STREQ(Error::tooLarge().what(), "Архив повреждён: файлы в нём больше, чем заявлено.");
    EXPECT_STREQ(Error::notEnoughSpace().what(), "На диске не хватает места, чтобы распаковать архив.");
    EXPECT_STREQ(Error::damaged().what(),
                 "Архив повреждён или передан не до конца. Выгрузите записи из Orvelin ещё раз.");
}

TEST(InputArchive, EntryCountLimit) {
    TempFolder folder("archive-count");
    // With no free space, an archive that passes the count check stops at the space check instead.
    const InputArchive::FreeSpace none = [](const fs::path&) { return std::optional<std::int64_t>(0); };
    // The count check runs before the space check: exactly maximumEntries entries pass it and fail
    // on the zero free space, while one more fails as tooLarge.
    for (const std::uint64_t count : {InputArchive::maximumEntries, InputArchive::maximumEntries + 1}) {
        SCOPED_TRACE(count);
        TestArchive archive(folder / "many.zip");
        for (std::uint64_t i = 0; i < count; ++i) {
            // Decimal indices give every empty entry a distinct name.
            archive.file(std::to_string(i), "");
        }
        archive.close();
        try {
            InputArchive::unpack(folder / "many.zip", folder / "target", none);
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.errorCase(),
                      count > InputArchive::maximumEntries ? Error::Case::tooLarge : Error::Case::notEnoughSpace);
        }
    }
}
