#include "Platform/RichDocument.hpp"

#include "../Support/DocumentFixtures.hpp"
#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace {

const DocumentFixtures::Paragraphs russianParagraphs = {"Заголовок", "Первая строка\nпосле разрыва", "Ёлка & «ель»"};
const std::string russianText = "Заголовок\nПервая строка\nпосле разрыва\nЁлка & «ель»\n";

DocumentError::Case caseOf(const std::function<void()>& read) {
    try {
        read();
    } catch (const DocumentError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "no DocumentError";
    return DocumentError::Case::unreadable;
}

}  // namespace

TEST(RichDocument, PackagedAndBinaryFormatsGiveParagraphsAndLineBreaksAsLines) {
    TempFolder folder("documents");
    DocumentFixtures::writeDocx(folder / "a.docx", russianParagraphs);
    DocumentFixtures::writeOdt(folder / "a.odt", russianParagraphs);
    DocumentFixtures::writeWord97(folder / "a.doc", russianParagraphs);
    EXPECT_EQ(RichDocument::plainText(folder / "a.docx", RichDocument::Format::officeOpenXml), russianText);
    EXPECT_EQ(RichDocument::plainText(folder / "a.odt", RichDocument::Format::openDocumentText), russianText);
    EXPECT_EQ(RichDocument::plainText(folder / "a.doc", RichDocument::Format::word97), russianText);
}

TEST(RichDocument, DocxLeavesOutDeletedTextFieldCodesAndFallbacks) {
    TempFolder folder("docx");
    const std::string xml =
        "<w:document xmlns:w=\"w\" xmlns:mc=\"mc\"><w:body><w:p><w:r><w:t>a</w:t><w:tab/><w:t "
        "xml:space=\"preserve\"> </w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:r><w:instrText>HYPERLINK x</w:instrText></w:r><w:r><w:t>b</w:t><w:noBreakHyphen/><w:t>c</w:t></w:r>"
        "<mc:AlternateContent><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:t>box</w:t></mc:Fallback>"
        "</mc:AlternateContent></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl></w:body></w:document>";
    DocumentFixtures::writeZip(folder / "x.docx", {{"word/document.xml", xml}});
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), "a\t b-cbox\ncell\n");
}

TEST(RichDocument, OdtCollapsesWhiteSpaceExceptWhereSpelledOut) {
    TempFolder folder("odt");
    const std::string xml =
        "<office:document-content xmlns:office=\"o\" xmlns:text=\"t\"><office:body><office:text>"
        "<text:h>  Глава   1 </text:h><text:p>a<text:s text:c=\"3\"/>b<text:tab/>c<text:note><text:note-body>"
        "<text:p>сноска</text:p></text:note-body></text:note></text:p></office:text></office:body>"
        "</office:document-content>";
    DocumentFixtures::writeZip(folder / "x.odt", {{"content.xml", xml}});
    EXPECT_EQ(RichDocument::openDocumentText(folder / "x.odt"), "Глава 1 \na   b\tc\n");
}

TEST(RichDocument, RtfCodePagesUnicodeEscapesAndSkippedDestinations) {
    struct Case {
        const char* name;
        std::string rtf;
        std::string text;
    };
    const Case cases[] = {
        {"document code page", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8\\'e2\\'e5\\'f2\\par}", "Привет\n"},
        {"font charset wins over the document code page",
         "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fnil\\fcharset0 Arial;}{\\f1\\fnil\\fcharset204 "
         "Arial Cyr;}}\\f0 caf\\'e9 {\\f1 \\'c4\\'e0}\\'e9}",
         "café Даé"},
        {"default font's charset before any \\f", "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\fcharset204 X;}}\\'c4\\'e0}",
         "Да"},
        {"unicode with one fallback character", "{\\rtf1\\u1044?\\u1072?\\par}", "Да\n"},
        {"\\uc2 skips two fallback bytes", "{\\rtf1\\uc2\\u1044\\'c4\\'e0\\u-3872 xyz}", "Д\uF0E0z"},
        {"\\uc0 skips nothing", "{\\rtf1\\uc0\\u1044 a}", "Дa"},
        {"group end stops skipping", "{\\rtf1{\\u1044}a}", "Дa"},
        {"surrogate pair", "{\\rtf1\\u-10179?\\u-8704?}", "\U0001F600"},
        {"skipped destinations",
         "{\\rtf1{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}}"
         "{\\*\\generator W}{\\pict\\wmetafile8 0102}{\\header H}{\\field{\\*\\fldinst HYPERLINK \"x\"}"
         "{\\fldrslt link}}\\par body}",
         "link\nbody"},
        {"line, tab, escapes and special characters",
         "{\\rtf1 a\\line b\\tab c \\{\\}\\\\\\~d\\emdash e\\-f\\_g\\ldblquote h\\rdblquote\r\n\\\ni}",
         "a\nb\tc {}\\\u00A0d\u2014ef\u2011g\u201Ch\u201D\ni"},
        {"binary data is not text", "{\\rtf1 a\\bin3 \\'zb}", "ab"},
        {"unknown code page falls back", "{\\rtf1\\ansicpg77777 \\'e9}", "é"},
        {"text after the document's end", "{\\rtf1 a}junk", "a"},
        {"unbalanced groups", "{\\rtf1 a{b", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RichDocument::rtfText(c.rtf), c.text);
    }
    EXPECT_THROW(RichDocument::rtfText("plain"), DocumentError);
    EXPECT_THROW(RichDocument::rtfText("{\\rtf1" + std::string(5000, '{')), DocumentError);
}

TEST(RichDocument, FilesThatCannotBeReadGiveTypedErrors) {
    TempFolder folder("bad-documents");
    folder.write("text.docx", "this is not a zip");
    DocumentFixtures::writeZip(folder / "empty.docx", {{"other.xml", "<a/>"}});
    DocumentFixtures::writeZip(folder / "broken.odt", {{"content.xml", "<office:document-content><unclosed>"}});
    folder.write("plain.doc", "just text with a .doc name");
    folder.write("broken.doc", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1garbage", 15));
    folder.write("rtf.doc", "{\\rtf1 saved as doc\\par}");
    using Case = DocumentError::Case;
    using Format = RichDocument::Format;
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "text.docx", Format::officeOpenXml); }), Case::malformed);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "empty.docx", Format::officeOpenXml); }), Case::malformed);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "broken.odt", Format::openDocumentText); }),
              Case::malformed);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "missing.odt", Format::openDocumentText); }),
              Case::unreadable);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "missing.rtf", Format::rtf); }), Case::unreadable);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "plain.doc", Format::word97); }), Case::malformed);
    EXPECT_EQ(caseOf([&] { RichDocument::plainText(folder / "broken.doc", Format::word97); }), Case::converterFailed);
    EXPECT_EQ(RichDocument::plainText(folder / "rtf.doc", Format::word97), "saved as doc\n");

    DocumentFixtures::writeWord97(folder / "good.doc", {"текст"});
    RichDocument::Word97Converter missing;
    missing.program = "orvelin-no-such-converter";
    try {
        RichDocument::word97Text(folder / "good.doc", missing);
        ADD_FAILURE() << "no error";
    } catch (const DocumentError& error) {
        EXPECT_EQ(error.errorCase(), Case::converterMissing);
        EXPECT_EQ(error.path(), folder / "good.doc");
        EXPECT_NE(std::string(error.what()).find("orvelin-no-such-converter\" is not installed"), std::string::npos);
    }
}

TEST(RichDocument, UnpackedSizeIsCappedWhateverTheArchiveClaims) {
    TempFolder folder("bomb");
    // Highly compressible: a few kilobytes on disk, past the cap once inflated.
    constexpr std::uintmax_t limit = 1 << 20;
    std::string xml = "<w:document xmlns:w=\"w\"><w:body><w:p><w:r><w:t>";
    xml.append(limit, 'a');
    xml += "</w:t></w:r></w:p></w:body></w:document>";
    DocumentFixtures::writeZip(folder / "bomb.docx", {{"word/document.xml", xml}});
    DocumentFixtures::writeZip(folder / "bomb.odt", {{"content.xml", xml}});
    EXPECT_LT(fs::file_size(folder / "bomb.docx"), limit / 100);
    EXPECT_EQ(caseOf([&] { RichDocument::officeOpenXmlText(folder / "bomb.docx", limit); }),
              DocumentError::Case::tooLarge);
    EXPECT_EQ(caseOf([&] { RichDocument::openDocumentText(folder / "bomb.odt", limit); }),
              DocumentError::Case::tooLarge);
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "bomb.docx", 2 * limit).size(), limit + 1);
}
