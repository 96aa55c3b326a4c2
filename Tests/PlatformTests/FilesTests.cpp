/*
 * Tests the file helpers. An atomic write goes through a hidden partial sibling, named like
 * ".name.partial", and replaces the target only when it succeeds. Leftover partials can be swept
 * from a folder. Every reader refuses anything that is not a regular file and names the path when
 * it fails. SHA-256 digests of strings, files and byte ranges must agree with one another.
 */
#include "Platform/Files.hpp"
#include "Platform/MappedFile.hpp"
#include "Platform/Safetensors.hpp"
#include "Platform/Sha256.hpp"

#include "../Support/NamedPipe.hpp"
#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

namespace fs = std::filesystem;
using namespace Platform;

namespace {

// The process id in the name keeps concurrent test runs apart, and removing leftovers first means
// each test starts empty.
fs::path freshFolder(const std::string& name) {
    const fs::path folder = fs::temp_directory_path() / ("orvelin-platform-" + name + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    return folder;
}

}  // namespace

TEST(Files, AtomicWriteReplacesWholeFileAndLeavesNoPartial) {
    const fs::path folder = freshFolder("atomic");
    const fs::path target = folder / "sub" / "report.json";
    // The "sub" folder does not exist yet, so this also shows that writeAtomically creates missing
    // parent folders.
    Files::writeAtomically(target, "first");
    Files::writeAtomically(target, "second, longer text");
    EXPECT_EQ(Files::read(target), "second, longer text");
    EXPECT_FALSE(fs::exists(Files::partialSibling(target)));
    // The partial name is a dot, the file name and ".partial", so report.json becomes
    // .report.json.partial.
    EXPECT_EQ(Files::partialSibling(target).filename(), ".report.json.partial");
    fs::remove_all(folder);
}

TEST(Files, FailedWriteKeepsTheOldFile) {
    const fs::path folder = freshFolder("failed");
    const fs::path target = folder / "keep.txt";
    Files::writeAtomically(target, "old");
    // A folder squatting on the partial name makes the write fail before the rename.
    fs::create_directories(Files::partialSibling(target));
    // The write fails with a FileError and the old content stays whole.
    EXPECT_THROW(Files::writeAtomically(target, "new"), FileError);
    EXPECT_EQ(Files::read(target), "old");
    fs::remove_all(folder);
}

TEST(Files, StalePartialsAreRemovedAndOthersKept) {
    const fs::path folder = freshFolder("stale");
    std::ofstream(folder / ".clip.wav.partial") << "x";
    fs::create_directories(folder / ".run.partial-3" / "inner");
    std::ofstream(folder / "keep.partial") << "visible names are not ours";
    std::ofstream(folder / ".hidden") << "not a partial";
    // Two entries go: the file and the folder along with its contents. Both names start with a dot
    // and contain ".partial". Names without the leading dot, and hidden names without ".partial",
    // are kept.
    EXPECT_EQ(Files::removeStalePartials(folder), 2u);
    EXPECT_TRUE(fs::exists(folder / "keep.partial"));
    EXPECT_TRUE(fs::exists(folder / ".hidden"));
    // A folder that does not exist counts as having nothing to remove, not as an error.
    EXPECT_EQ(Files::removeStalePartials(folder / "missing"), 0u);
    fs::remove_all(folder);
}

TEST(Files, ReadingWhatIsNotAReadableFileIsAFileErrorNamingIt) {
    const fs::path folder = freshFolder("unreadable");
    // Both a missing file and a folder must fail, and the message must contain the path.
    for (const fs::path& path : {fs::path("/nonexistent/orvelin.txt"), folder}) {
        SCOPED_TRACE(path.string());
        try {
            Files::read(path);
            FAIL();
        } catch (const FileError& e) {
            EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos);
        }
    }
    fs::remove_all(folder);
}

// A pipe named like a checkpoint or weight file has no writer; readers must not wait for one.
TEST(Files, ReadersRefuseANamedPipeWithoutWaitingForAWriter) {
    TempFolder folder("pipe");
    const NamedPipe pipe(folder / "model.safetensors");
    struct Case {
        const char* name;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"whole-file read", [&] { Files::read(pipe.path()); }},
        {"mapped file", [&] { MappedFile{pipe.path()}; }},
        {"safetensors file", [&] { Safetensors::File{pipe.path()}; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // readerWaitedDuring reports whether a read opened the pipe and blocked waiting for a
        // writer, which would hang a real read.
        const bool waited = pipe.readerWaitedDuring([&] {
            try {
                c.read();
                ADD_FAILURE() << "read a pipe as a file";
            } catch (const FileError& error) {
                EXPECT_NE(std::string(error.what()).find("not a regular file"), std::string::npos) << error.what();
            }
        });
        EXPECT_FALSE(waited) << "the reader opened the pipe and waited for a writer";
    }
}

TEST(Sha256, KnownDigestsOfDataFilesAndRanges) {
    EXPECT_EQ(Sha256::hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    const fs::path folder = freshFolder("sha");
    const std::string big(200000, 'q');
    Files::writeAtomically(folder / "big.bin", big);
    EXPECT_EQ(Sha256::hexOfFile(folder / "big.bin"), Sha256::hex(big));
    EXPECT_EQ(Sha256::hexOfFileRange(folder / "big.bin", 100, 70000), Sha256::hex(big.substr(100, 70000)));
    // The range asks for 100 bytes from offset 199990, but the file has only 10 left, so the
    // digest covers just those 10.
    EXPECT_EQ(Sha256::hexOfFileRange(folder / "big.bin", 199990, 100), Sha256::hex(big.substr(199990)));

    // Feeding "a" and then "bc" must give the same digest as hashing "abc" in one call.
    Sha256 incremental;
    incremental.update("a");
    incremental.update("bc");
    EXPECT_EQ(incremental.finalHex(), Sha256::hex("abc"));
    EXPECT_THROW(Sha256::hexOfFile(folder / "missing"), FileError);
    fs::remove_all(folder);
}
