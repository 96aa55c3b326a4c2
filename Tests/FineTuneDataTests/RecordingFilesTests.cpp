/*
 * Checks ClientDataset's recording discovery and text reading against real files in temporary
 * folders. The tests cover which media files count as recordings and which one wins when several
 * share a name, and that links to folders are not followed. They also cover which subtitle file
 * belongs to a stem, how `relativePath` treats links, and how `readText` decodes bytes or reports
 * errors. A final test covers `FolderWalk::hasComponent`.
 */
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/FolderWalk.hpp"
#include "Platform/Files.hpp"
#include "Platform/TextEncoding.hpp"

#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace FineTuneData;
namespace fs = std::filesystem;

namespace {

// Expectations are written relative to the temporary folder, so they do not depend on where it was
// created.
std::vector<std::string> relativeNames(const std::vector<fs::path>& files, const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::path& file : files) {
        names.push_back(file.lexically_relative(folder).string());
    }
    return names;
}

}  // namespace

// Per the cases, files with the same stem collapse to one recording. Audio ranks above mp4, mp4
// ranks above webm, and files of equal rank go to the smaller path. Extension case is ignored, and
// other extensions never count. The list is sorted by full path, and names that differ only in
// Unicode composition count as one stem.
TEST(RecordingFiles, OneFilePerRecordingByContainerRankThenPath) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"audio beats video", {"talk.wav", "talk.mp4"}, {"talk.wav"}},
        {"video beats webm, letter case ignored", {"Talk.MP4", "talk.webm"}, {"Talk.MP4"}},
        {"equal ranks: smaller path", {"a.m4a", "a.mp3"}, {"a.m4a"}},
        {"extensions in any case, others never", {"TALK.WAV", "talk.txt", "talk.srt", "x.jsonl", "noext"},
         {"TALK.WAV"}},
        {"subfolders, hidden entries and __MACOSX",
         {"sub/deep/a.flac", ".hidden.wav", ".hid/x.wav", "__MACOSX/sub/a.wav", "sub/__MACOSX/b.wav"},
         {"sub/deep/a.flac"}},
        {"ordered by full path", {"b/x.wav", "a/z.wav", "b.wav"}, {"a/z.wav", "b.wav", "b/x.wav"}},
        {"composed and decomposed names are one recording", {"й.wav", "и\u0306.mp4"}, {"й.wav"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh folder, so files from earlier cases cannot affect the result.
        TempFolder folder("audio-files");
        for (const auto& file : c.files) {
            // The contents do not matter here; only the names are judged.
            folder.write(file, "x");
        }
        EXPECT_EQ(relativeNames(ClientDataset::audioFiles(folder.path()), folder.path()), c.expected);
    }
    // A folder that does not exist gives an empty list rather than an exception.
    EXPECT_TRUE(ClientDataset::audioFiles("/nonexistent/orvelin").empty());
}

TEST(RecordingFiles, SymbolicLinksToFoldersAreNotFollowed) {
    TempFolder folder("links");
    TempFolder outside("links-outside");
    folder.write("in/a.wav", "x");
    outside.write("secret.wav", "x");
    // A link back into the tree would loop if it were followed, and the link at "escape" would
    // reach files outside the tree.
    fs::create_directory_symlink(folder.path(), folder / "in" / "loop");
    fs::create_directory_symlink(outside.path(), folder / "escape");
    fs::create_symlink(folder / "in" / "a.wav", folder / "linked.wav");
    // Links to files are listed under their own names, while neither link to a folder is entered.
    EXPECT_EQ(relativeNames(ClientDataset::audioFiles(folder.path()), folder.path()),
              (std::vector<std::string>{"in/a.wav", "linked.wav"}));
}

// Per the cases, a subtitle's name must start with the stem exactly, apart from Unicode
// composition, and the extension's case is ignored. A plain subtitle beats a language variant and
// srt beats vtt. Among Russian variants, a plain or regional code beats "-orig". Other languages,
// "forced" and other extensions are never chosen.
TEST(RecordingFiles, SubtitleChoice) {
    struct Case {
        const char* name;
        std::vector<std::string> files;
        std::optional<std::string> expected;
        std::string stem = "talk";
    };
    const Case cases[] = {
        {"plain srt before a language variant", {"talk.srt", "talk.ru.srt"}, "talk.srt"},
        {"plain vtt before a language variant", {"talk.vtt", "talk.ru.srt"}, "talk.vtt"},
        {"srt before vtt", {"talk.vtt", "talk.srt"}, "talk.srt"},
        {"regional code before -orig", {"talk.ru-orig.srt", "talk.ru-en.vtt"}, "talk.ru-en.vtt"},
        {"ru in any case first", {"talk.ru-orig.srt", "talk.RU.srt"}, "talk.RU.srt"},
        {"other languages and forced never", {"talk.en.srt", "talk.ru.forced.srt", "talk.ru.txt"}, std::nullopt},
        {"the stem's name is a case-sensitive prefix", {"Talk.ru.srt"}, std::nullopt},
        {"extension in other case", {"talk.SRT"}, "talk.SRT"},
        {"decomposed name", {"и\u0306talk.srt"}, "и\u0306talk.srt", "йtalk"},
        {"decomposed language variant", {"и\u0306talk.ru.vtt"}, "и\u0306talk.ru.vtt", "йtalk"},
        {"no subtitles", {"talk.txt"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder("subtitles");
        for (const auto& file : c.files) {
            folder.write(file, "x");
        }
        // In the decomposed cases the stem is asked for in composed form while the file on disk is
        // decomposed.
        const auto found = ClientDataset::subtitles(folder / c.stem);
        if (c.expected) {
            ASSERT_TRUE(found.has_value());
            EXPECT_EQ(found->filename().string(), *c.expected);
            EXPECT_EQ(found->parent_path(), folder.path());
        } else {
            // Gtest streams the message only when the expectation fails, so `*found` is only
            // dereferenced when it holds a value.
            EXPECT_FALSE(found.has_value()) << *found;
        }
    }
}

// Checks that links are resolved on both the file side and the folder side. A trailing slash on
// the folder changes nothing, and a file outside the folder gives just its filename.
TEST(RecordingFiles, RelativePathResolvesLinks) {
    TempFolder folder("relative");
    const fs::path file = folder.write("a/b/c.wav", "x");
    EXPECT_EQ(ClientDataset::relativePath(file, folder / "a"), "b/c.wav");
    EXPECT_EQ(ClientDataset::relativePath(file, folder / "a/"), "b/c.wav");
    EXPECT_EQ(ClientDataset::relativePath(file, folder / "other"), "c.wav");
    fs::create_directory_symlink(folder / "a", folder / "link");
    EXPECT_EQ(ClientDataset::relativePath(folder / "link" / "b" / "c.wav", folder / "link"), "b/c.wav");
    EXPECT_EQ(ClientDataset::relativePath(file, folder / "link"), "b/c.wav");
    // "a" is a prefix of "ab" as text but not as a folder.
    const fs::path sibling = folder.write("ab/d.wav", "x");
    EXPECT_EQ(ClientDataset::relativePath(sibling, folder / "a"), "d.wav");
}

// Each case pairs raw bytes with the UTF-8 text that `readText` must return. A byte order mark
// selects UTF-16 or UTF-32, a UTF-8 mark is dropped, and bytes that are not UTF-8 fall back to
// Windows-1251.
TEST(RecordingFiles, ReadTextDecodings) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string text;
    };
    const Case cases[] = {
        {"UTF-16 little-endian with mark", std::string("\xFF\xFE\x41\x00", 4), "A"},
        {"UTF-16 big-endian with mark", std::string("\xFE\xFF\x04\x1F\x00!", 6), "П!"},
        {"UTF-32 little-endian with mark", std::string("\xFF\xFE\0\0\x1F\x04\0\0!\0\0\0\x00\xF6\x01\0", 16), "П!\U0001F600"},
        {"UTF-32 big-endian with mark", std::string("\0\0\xFE\xFF\0\0\x04\x1F\0\0\0!", 12), "П!"},
        {"UTF-8", "Привет\n", "Привет\n"},
        {"UTF-8 mark dropped", "\xEF\xBB\xBFда", "да"},
        {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2, \xB8\xEB\xEA\xE0", "Привет, ёлка"},
        {"empty", "", ""},
    };
    // One folder serves all cases; `write` replaces "t.txt" each time and returns its path.
    TempFolder folder("read-text");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ClientDataset::readText(folder.write("t.txt", c.bytes)), c.text);
    }
    // A zero byte without a byte order mark is an encoding error, and the error carries the file's
    // path.
    const fs::path nul = folder.write("nul.txt", std::string("ab\0c", 4));
    try {
        ClientDataset::readText(nul);
        ADD_FAILURE() << "no error";
    } catch (const Platform::TextEncodingError& error) {
        EXPECT_EQ(error.path(), nul);
    }
    // A byte order mark followed by an unpaired surrogate is not UTF-16, and the zero bytes rule
    // out the 8-bit decodings.
    EXPECT_THROW(ClientDataset::readText(folder.write("bad16.txt", std::string("\xFF\xFE\x00\xD8", 4))),
                 Platform::TextEncodingError);
    // UTF-32 that runs past the last scalar value, or ends in the middle of a unit.
    EXPECT_THROW(ClientDataset::readText(folder.write("big32.txt", std::string("\xFF\xFE\0\0\0\0\x11\0", 8))),
                 Platform::TextEncodingError);
    EXPECT_THROW(ClientDataset::readText(folder.write("cut32.txt", std::string("\xFF\xFE\0\0A\0\0", 7))),
                 Platform::TextEncodingError);
    EXPECT_THROW(ClientDataset::readText(folder / "missing.txt"), Platform::FileError);
    // A FIFO and a folder must be reported as file errors, not as encoding errors.
    ASSERT_EQ(::mkfifo((folder / "fifo.txt").c_str(), 0600), 0);
    EXPECT_THROW(ClientDataset::readText(folder / "fifo.txt"), Platform::FileError);
    EXPECT_THROW(ClientDataset::readText(folder.path()), Platform::FileError);
    // Catching TextEncodingError first makes the test fail if a missing file is reported as an
    // encoding error, whatever the relation between the two exception types.
    try {
        ClientDataset::readText(folder / "missing.txt");
    } catch (const Platform::TextEncodingError&) {
        ADD_FAILURE() << "a missing file is a read error, not an encoding error";
    } catch (const Platform::FileError&) {
    }
}

// The one test of "lies under a folder of this name" that the recording list and the transcript
// documents share: whole components only, compared as Unicode text.
TEST(FolderWalk, HasComponentComparesWholeComponentsAsUnicodeText) {
    // Both strings name the same folder; the second ends in a base letter plus a combining mark
    // instead of the single precomposed letter.
    const std::string composed = "\u0421\u043b\u0443\u0436\u0435\u0431\u043d\u044b\u0439";    // "Служебный"
    const std::string decomposed = "\u0421\u043b\u0443\u0436\u0435\u0431\u043d\u044b\u0438\u0306";
    struct Case {
        const char* name;
        std::string path;
        std::string component;
        bool found;
    };
    // Only a whole path component matches, and the last component counts too. Letter case must
    // match exactly, while either spelling on either side matches the other.
    const Case cases[] = {
        {"inside", "/in/__MACOSX/sub/a.wav", "__MACOSX", true},
        {"the file itself", "/in/sub/__MACOSX", "__MACOSX", true},
        {"part of a name", "/in/__MACOSX2/a.wav", "__MACOSX", false},
        {"other letter case", "/in/__macosx/a.wav", "__MACOSX", false},
        {"decomposed spelling on disk", "/in/" + decomposed + "/a.txt", composed, true},
        {"decomposed spelling asked for", "/in/" + composed + "/a.txt", decomposed, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FolderWalk::hasComponent(c.path, c.component), c.found);
    }
}
