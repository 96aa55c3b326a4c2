/*
 * Tests how combined transcript documents are read. Headings are reduced to keys, and a document's
 * text is cut into per-recording blocks through an index of recording names. The tests also cover
 * which files count as documents, which version of a document wins, what a service folder adds,
 * and whether every document format gives the same texts. Inputs are built in temporary folders,
 * and modification times are pinned so that version order is fixed.
 */
#include "FineTuneData/ClientDataset.hpp"
#include "FineTuneData/CombinedTranscripts.hpp"

#include "../Support/DocumentFixtures.hpp"
#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace FineTuneData;
namespace fs = std::filesystem;

namespace {

// Sets a file's modification time to a fixed point plus the given seconds, so that document order
// never depends on how fast the test writes.
void setAge(const fs::path& file, int seconds) {
    // file_time_type counts from its clock's own epoch, so only the relative offsets passed by the
    // tests carry meaning.
    fs::last_write_time(file, fs::file_time_type(std::chrono::seconds(1'700'000'000 + seconds)));
}

// Keys results by file name alone; the recordings in each test have distinct file names, so no
// entries collide.
std::map<std::string, std::string> textsByName(const std::map<fs::path, CombinedTranscripts::Block>& blocks) {
    std::map<std::string, std::string> texts;
    for (const auto& [recording, block] : blocks) {
        texts[recording.filename().string()] = block.text;
    }
    return texts;
}

}  // namespace

// The key lowercases and collapses spaces, tabs and no-break spaces. It strips leading hash marks,
// one pair of bold or underline markers, and a single trailing colon. Hash marks inside the
// markers are removed too, as "**## …**" shows.
TEST(CombinedTranscripts, HeadingKeyVariants) {
    const std::string expected = CombinedTranscripts::key("Запись 1.m4a");
    EXPECT_EQ(expected, "запись 1.m4a");
    for (const std::string heading : {"  ## Запись 1.m4a", "#Запись   1.m4a:", "**Запись 1.m4a**", "__ЗАПИСЬ 1.M4A__",
                                      "\u00A0Запись\t1.m4a\u00A0", "**## Запись 1.m4a**", "ЗАПИСЬ 1.m4a:"}) {
        SCOPED_TRACE(heading);
        EXPECT_EQ(CombinedTranscripts::key(heading), expected);
    }
    // Hash marks outside the asterisks keep the asterisks; a colon after a closing marker keeps the
    // marker: those headings name nothing.
    for (const std::string heading : {"## **Запись 1.m4a**", "**Запись 1.m4a**:", "Запись 1.m4a::"}) {
        SCOPED_TRACE(heading);
        EXPECT_NE(CombinedTranscripts::key(heading), expected);
    }
    // A heading made only of markers keeps them rather than becoming an empty key.
    EXPECT_EQ(CombinedTranscripts::key("****"), "****");
    // A composed letter and its base letter plus combining mark give the same key.
    EXPECT_EQ(CombinedTranscripts::key("й"), CombinedTranscripts::key("и\u0306"));
}

// split returns blocks in document order as pairs of recording path and text. A heading may be a
// recording's name with or without its extension; near is the document's folder and settles names
// that match several paths.
TEST(CombinedTranscripts, SplitAtHeadings) {
    const fs::path a = "/in/a.wav";
    const fs::path b = "/in/b.wav";
    const fs::path sharedHere = "/in/docs/same.wav";
    const fs::path sharedThere = "/in/other/same.wav";
    // The shared stem maps to two paths, so only the near folder can choose between them.
    CombinedTranscripts::NameIndex index = {{"a.wav", {a}}, {"a", {a}},         {"b.wav", {b}},
                                            {"b", {b}},     {"same.wav", {sharedHere, sharedThere}},
                                            {"same", {sharedHere, sharedThere}}};
    struct Case {
        const char* name;
        std::string text;
        fs::path near;
        std::vector<std::pair<fs::path, std::string>> expected;
    };
    const Case cases[] = {
        {"text before the first heading is lost", "intro\r\na\r\n  one  \r\n\r\ntwo\rb:\nthree", "/in",
         {{a, "one  \n\ntwo"}, {b, "three"}}},
        {"a repeated heading does not split", "a\none\n## a.wav\ntwo", "/in", {{a, "one\ntwo"}}},
        {"blank lines only give no block", "a\n\n \nb\nx", "/in", {{b, "x"}}},
        {"last block for a recording stays last", "a\none\nb\nx\na\nagain", "/in",
         {{a, "one"}, {b, "x"}, {a, "again"}}},
        {"shared stem: the one under the document's folder", "same\nhere", "/in/docs", {{sharedHere, "here"}}},
        {"shared stem: both below the folder is ambiguous", "same\nlost\nb\nkept", "/in", {{b, "kept"}}},
        {"shared stem: neither below is ambiguous", "same\nlost", "/elsewhere", {}},
        {"unicode line separators and byte order marks", "\uFEFFa\u2028one\u2029two", "/in", {{a, "one\ntwo"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CombinedTranscripts::split(c.text, index, c.near), c.expected);
    }
}

// Files the reader must skip: a text named like a recording (its own transcript), anything under
// __MACOSX, the service folder, or a hidden file or folder, and a PDF. An empty recording list
// also gives nothing.
TEST(CombinedTranscripts, WhichDocumentsCount) {
    TempFolder folder("combined");
    folder.write("rec/one.wav", "x");
    folder.write("rec/two.wav", "x");
    const auto recordings = ClientDataset::audioFiles(folder.path());
    ASSERT_EQ(recordings.size(), 2u);

    // A text named like a recording is that recording's own transcript, not a combined document.
    setAge(folder.write("rec/one.txt", "two.wav\nfrom the own transcript"), 50);
    setAge(folder.write("__MACOSX/notes.txt", "one\nmac"), 50);
    setAge(folder.write("Служебное — не изменять/notes.txt", "one\nservice"), 50);
    setAge(folder.write(".hidden.txt", "one\nhidden"), 50);
    setAge(folder.write(".hid/notes.txt", "one\nhidden"), 50);
    setAge(folder.write("notes.pdf", "one\nnot a document"), 50);
    EXPECT_TRUE(CombinedTranscripts::blocks(folder.path(), recordings).empty());
    EXPECT_TRUE(CombinedTranscripts::blocks(folder.path(), {}).empty());

    // The newer document (age 20) supplies one.wav, while two.wav still comes from the older one
    // (age 10). Blocks resolve per recording, the uppercase .TXT extension counts, and the block
    // records its source document.
    setAge(folder.write("all.md", "# one.wav\nold one\n# two\nold two"), 10);
    setAge(folder.write("sub/newer.TXT", "**ONE.WAV**\nnew one"), 20);
    const auto blocks = CombinedTranscripts::blocks(folder.path(), recordings);
    EXPECT_EQ(textsByName(blocks), (std::map<std::string, std::string>{{"one.wav", "new one"}, {"two.wav", "old two"}}));
    EXPECT_EQ(blocks.at(folder / "rec/one.wav").source, folder / "sub/newer.TXT");
    // A document outside any service folder is not marked as a service export.
    EXPECT_FALSE(blocks.at(folder / "rec/one.wav").fromOrvelin);
}

// notes.txt and Notes.docx count as versions of one document despite the different case.
TEST(CombinedTranscripts, NewestVersionOfADocumentWins) {
    TempFolder folder("versions");
    folder.write("one.wav", "x");
    const auto recordings = ClientDataset::audioFiles(folder.path());

    setAge(folder.write("notes.txt", "one\nfrom txt"), 10);
    DocumentFixtures::writeDocx(folder / "Notes.docx", {"nothing named here"});
    setAge(folder / "Notes.docx", 20);
    // The newer version names no recording: it still hides the older one.
    EXPECT_TRUE(CombinedTranscripts::blocks(folder.path(), recordings).empty());

    // A newer version that cannot be read leaves the older one in force.
    setAge(folder.write("Notes.docx", "not a zip"), 20);
    EXPECT_EQ(textsByName(CombinedTranscripts::blocks(folder.path(), recordings)),
              (std::map<std::string, std::string>{{"one.wav", "from txt"}}));

    // Equal dates: the greater path is the newer version.
    DocumentFixtures::writeDocx(folder / "Notes.docx", {"one", "from docx"});
    // With equal times, "Notes.docx" sorts below "notes.txt" because 'N' precedes 'n', so the text
    // file stays in force.
    setAge(folder / "Notes.docx", 10);
    EXPECT_EQ(textsByName(CombinedTranscripts::blocks(folder.path(), recordings)),
              (std::map<std::string, std::string>{{"one.wav", "from txt"}}));
}

// Documents beside a folder named "Служебное — не изменять" are marked as service exports. A
// subtitle file in that folder named after a recording gives its block a timing path, and a
// recording without one gets none. In plain/ that name is a file, not a folder, so nothing there
// is marked.
TEST(CombinedTranscripts, ServiceFolderGivesSegmentTimes) {
    TempFolder folder("service");
    folder.write("export/Встреча.m4a", "x");
    folder.write("export/Лекция.m4a", "x");
    folder.write("plain/other.m4a", "x");
    folder.write("export/Служебное — не изменять/Встреча.srt", "1\n00:00:00,000 --> 00:00:01,000\nда\n");
    folder.write("export/Транскрипты.txt", "Встреча\nтекст встречи\nЛекция.m4a\nтекст лекции");
    folder.write("plain/Служебное — не изменять", "a file, not a folder");
    folder.write("plain/notes.txt", "other\nтекст");
    const auto blocks = CombinedTranscripts::blocks(folder.path(), ClientDataset::audioFiles(folder.path()));
    ASSERT_EQ(blocks.size(), 3u);
    const auto& meeting = blocks.at(folder / "export/Встреча.m4a");
    EXPECT_TRUE(meeting.fromOrvelin);
    EXPECT_EQ(meeting.timing, folder / "export/Служебное — не изменять/Встреча.srt");
    const auto& lecture = blocks.at(folder / "export/Лекция.m4a");
    EXPECT_TRUE(lecture.fromOrvelin);
    EXPECT_FALSE(lecture.timing.has_value());
    EXPECT_FALSE(blocks.at(folder / "plain/other.m4a").fromOrvelin);
}

// The paragraphs include an intro with no heading, which is lost. They also include a heading
// without its extension, an empty paragraph, and a heading with hash marks. A manual break inside
// a paragraph must come through as a newline in every format.
TEST(CombinedTranscripts, EveryDocumentFormatGivesTheSameTexts) {
    const std::map<std::string, std::string> expected = {
        {"Интервью 1.wav", "Привет, мир. Это первая запись.\nВторая строка после разрыва"},
        {"Лекция.mp3", "Текст лекции: ёлка и «ель»."},
    };
    const DocumentFixtures::Paragraphs paragraphs = {
        "Вступление без заголовка", "Интервью 1", "Привет, мир. Это первая запись.\nВторая строка после разрыва",
        "", "## Лекция.mp3", "Текст лекции: ёлка и «ель»."};
    // Windows-1251 bytes of the same text, with \line for the manual break.
    const std::string rtf1251 =
        "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Times New Roman;}}"
        "{\\colortbl;\\red0\\green0\\blue0;}\\pard\\f0\\fs24 \\'c2\\'f1\\'f2\\'f3\\'ef\\'eb\\'e5\\'ed\\'e8\\'e5 "
        "\\'e1\\'e5\\'e7 \\'e7\\'e0\\'e3\\'ee\\'eb\\'ee\\'e2\\'ea\\'e0\\par\n"
        "{\\b \\'c8\\'ed\\'f2\\'e5\\'f0\\'e2\\'fc\\'fe 1}\\par\n"
        "\\'cf\\'f0\\'e8\\'e2\\'e5\\'f2, \\'ec\\'e8\\'f0. \\'dd\\'f2\\'ee \\'ef\\'e5\\'f0\\'e2\\'e0\\'ff "
        "\\'e7\\'e0\\'ef\\'e8\\'f1\\'fc.\\line \\'c2\\'f2\\'ee\\'f0\\'e0\\'ff \\'f1\\'f2\\'f0\\'ee\\'ea\\'e0 "
        "\\'ef\\'ee\\'f1\\'eb\\'e5 \\'f0\\'e0\\'e7\\'f0\\'fb\\'e2\\'e0\\par\n\\par\n"
        "## \\'cb\\'e5\\'ea\\'f6\\'e8\\'ff.mp3\\par\n"
        "\\'d2\\'e5\\'ea\\'f1\\'f2 \\'eb\\'e5\\'ea\\'f6\\'e8\\'e8: \\'b8\\'eb\\'ea\\'e0 \\'e8 \\'ab\\'e5\\'eb\\'fc\\'bb.\\par\n}";
    // The same text as Unicode escapes with a one-byte fallback each.
    std::string rtfUnicode = "{\\rtf1\\ansi\\uc1 ";
    for (const std::string& paragraph : paragraphs) {
        for (const char32_t scalar : Platform::Unicode::scalars(paragraph)) {
            if (scalar == U'\n') {
                rtfUnicode += "\\line ";
            } else if (scalar < 0x80) {
                rtfUnicode += static_cast<char>(scalar);
            } else {
                rtfUnicode += "\\u" + std::to_string(static_cast<std::int16_t>(scalar)) + "?";
            }
        }
        rtfUnicode += "\\par\n";
    }
    rtfUnicode += "}";

    TempFolder folder("formats");
    // Each format gets its own folder holding both recordings and a single document, so no
    // document can stand in for another.
    const std::vector<std::string> kinds = {"rtf-1251", "rtf-unicode", "docx", "odt", "doc", "txt-utf16"};
    for (const std::string& kind : kinds) {
        folder.write(kind + "/Интервью 1.wav", "x");
        folder.write(kind + "/Лекция.mp3", "x");
    }
    folder.write("rtf-1251/Транскрипт.rtf", rtf1251);
    folder.write("rtf-unicode/Транскрипт.rtf", rtfUnicode);
    DocumentFixtures::writeDocx(folder / "docx/Транскрипт.docx", paragraphs);
    DocumentFixtures::writeOdt(folder / "odt/Транскрипт.odt", paragraphs);
    DocumentFixtures::writeWord97(folder / "doc/Транскрипт.doc", paragraphs);
    // UTF-16 little-endian with its byte order mark. Each scalar of these texts fits one 16-bit
    // unit, written low byte first, and paragraphs end in CRLF.
    std::string utf16 = "\xFF\xFE";
    for (const std::string& paragraph : paragraphs) {
        for (const char32_t scalar : Platform::Unicode::scalars(paragraph + "\r\n")) {
            utf16 += static_cast<char>(scalar & 0xFF);
            utf16 += static_cast<char>(scalar >> 8);
        }
    }
    folder.write("txt-utf16/Транскрипт.txt", utf16);

    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        const fs::path input = folder / kind;
        // Recordings are found afresh in each format's folder, so blocks are resolved only against
        // that folder's files.
        EXPECT_EQ(textsByName(CombinedTranscripts::blocks(input, ClientDataset::audioFiles(input))), expected);
    }
}
