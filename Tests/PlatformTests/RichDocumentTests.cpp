#include "Platform/RichDocument.hpp"

#include "../Support/DocumentFixtures.hpp"
#include "../Support/TempFolder.hpp"

#include <gtest/gtest.h>

using namespace Platform;
namespace fs = std::filesystem;

namespace {

const DocumentFixtures::Paragraphs russianParagraphs = {"Заголовок", "Первая строка\nпосле разрыва", "Ёлка & «ель»"};
const std::string russianText = "Заголовок\nПервая строка\nпосле разрыва\nЁлка & «ель»\n";

const std::string wordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const std::string compatibilityNamespace = "http://schemas.openxmlformats.org/markup-compatibility/2006";

// A document.xml whose body is `body`, with the w prefix bound to Word's namespace.
std::string wordDocument(const std::string& body) {
    return "<w:document xmlns:w=\"" + wordNamespace + "\"><w:body>" + body + "</w:body></w:document>";
}

std::string odtContent(const std::string& text) {
    return "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
           "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" "
           "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\"><office:body><office:text>" +
           text + "</office:text></office:body></office:document-content>";
}

std::string repeated(const std::string& piece, int count) {
    std::string out;
    out.reserve(piece.size() * static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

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
        "<w:document xmlns:w=\"" + wordNamespace + "\" xmlns:mc=\"" + compatibilityNamespace + "\"><w:body><w:p><w:r><w:t>a</w:t><w:tab/><w:t "
        "xml:space=\"preserve\"> </w:t></w:r><w:del><w:r><w:delText>gone</w:delText></w:r></w:del>"
        "<w:r><w:instrText>HYPERLINK x</w:instrText></w:r><w:r><w:t>b</w:t><w:noBreakHyphen/><w:t>c</w:t></w:r>"
        "<mc:AlternateContent><mc:Choice><w:t>box</w:t></mc:Choice><mc:Fallback><w:t>box</w:t></mc:Fallback>"
        "</mc:AlternateContent></w:p><w:tbl><w:tr><w:tc><w:p><w:r><w:t>cell</w:t></w:r></w:p></w:tc></w:tr>"
        "</w:tbl></w:body></w:document>";
    DocumentFixtures::writeZip(folder / "x.docx", {{"word/document.xml", xml}});
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), "a\t b-cbox\ncell\t\n");
}

TEST(RichDocument, DocxMainPartIsTheOneThePackageRelationshipsName) {
    TempFolder folder("docx-relationships");
    const std::string relationships =
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/"
        "core-properties\" Target=\"docProps/core.xml\"/>"
        "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/"
        "officeDocument\" Target=\"/word/document2.xml\"/></Relationships>";
    DocumentFixtures::writeZip(folder / "x.docx",
                               {{"_rels/.rels", relationships},
                                {"word/document.xml", wordDocument("<w:p><w:r><w:t>stale</w:t></w:r></w:p>")},
                                {"word/document2.xml", wordDocument("<w:p><w:r><w:t>текст</w:t></w:r></w:p>")}});
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), "текст\n");
}

TEST(RichDocument, DocxElementsAreKnownByTheirNamespaceWhateverTheirPrefix) {
    struct Case {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        {"another prefix",
         "<ns0:document xmlns:ns0=\"" + wordNamespace +
             "\"><ns0:body><ns0:p><ns0:r><ns0:t>a</ns0:t><ns0:tab/><ns0:t>b</ns0:t></ns0:r></ns0:p>"
             "<ns0:p><ns0:del><ns0:r><ns0:delText>x</ns0:delText></ns0:r></ns0:del></ns0:p></ns0:body></ns0:document>"},
        {"default namespace",
         "<document xmlns=\"" + wordNamespace +
             "\"><body><p><r><t>a</t><tab/><t>b</t></r></p><p><del><r><delText>x</delText></r></del></p></body>"
             "</document>"},
        {"namespace declared on the body",
         "<w:document xmlns:w=\"" + wordNamespace + "\"><v:body xmlns:v=\"" + wordNamespace +
             "\"><v:p><w:r><w:t>a</w:t><w:tab/><v:t>b</v:t></w:r></v:p><w:p/></v:body></w:document>"},
    };
    TempFolder folder("docx-namespaces");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentFixtures::writeZip(folder / "x.docx", {{"word/document.xml", c.xml}});
        EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), "a\tb\n\n");
    }
    // The usual prefix bound to something else is not Word's vocabulary.
    DocumentFixtures::writeZip(folder / "other.docx",
                               {{"word/document.xml", "<w:document xmlns:w=\"urn:other\"><w:body/></w:document>"}});
    EXPECT_EQ(caseOf([&] { RichDocument::officeOpenXmlText(folder / "other.docx"); }), DocumentError::Case::malformed);
}

TEST(RichDocument, DocxTrackedMoveGivesTheMovedTextOnce) {
    TempFolder folder("docx-move");
    const std::string body =
        "<w:p><w:moveFromRangeStart w:id=\"1\" w:name=\"move1\"/><w:moveFrom w:id=\"2\"><w:r><w:t>moved</w:t>"
        "</w:r></w:moveFrom><w:moveFromRangeEnd w:id=\"1\"/><w:r><w:t>stays</w:t></w:r></w:p>"
        "<w:p><w:moveToRangeStart w:id=\"3\" w:name=\"move1\"/><w:moveTo w:id=\"4\"><w:r><w:t>moved</w:t></w:r>"
        "</w:moveTo><w:moveToRangeEnd w:id=\"3\"/></w:p>";
    DocumentFixtures::writeZip(folder / "x.docx", {{"word/document.xml", wordDocument(body)}});
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), "stays\nmoved\n");
}

TEST(RichDocument, TableCellsEndWithTabsAndRowsEndLines) {
    TempFolder folder("tables");
    const std::string docxTable =
        "<w:p><w:r><w:t>before</w:t></w:r></w:p><w:tbl><w:tblPr/><w:tr><w:tc><w:tcPr/><w:p><w:r><w:t>a</w:t></w:r>"
        "</w:p></w:tc><w:tc><w:p><w:r><w:t>b1</w:t></w:r></w:p><w:p><w:r><w:t>b2</w:t></w:r></w:p></w:tc></w:tr>"
        "<w:tr><w:tc><w:p/></w:tc><w:tc><w:p><w:r><w:t>d</w:t></w:r></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:t>after</w:t></w:r></w:p>";
    const std::string odtTable =
        "<text:p>before</text:p>\n<table:table>\n <table:table-column/>\n <table:table-row>\n  <table:table-cell>"
        "<text:p>a</text:p></table:table-cell>\n  <table:table-cell><text:p>b1</text:p><text:p>b2</text:p>"
        "</table:table-cell>\n </table:table-row>\n <table:table-row><table:table-cell><text:p/></table:table-cell>"
        "<table:table-cell><text:p>d</text:p></table:table-cell></table:table-row>\n</table:table>\n"
        "<text:p>after</text:p>";
    DocumentFixtures::writeZip(folder / "x.docx", {{"word/document.xml", wordDocument(docxTable)}});
    DocumentFixtures::writeZip(folder / "x.odt", {{"content.xml", odtContent(odtTable)}});
    const std::string text = "before\na\tb1\nb2\t\n\td\t\nafter\n";
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "x.docx"), text);
    EXPECT_EQ(RichDocument::openDocumentText(folder / "x.odt"), text);
}

TEST(RichDocument, OdtIndexesGiveTheirBodyWithoutTheTitleTemplate) {
    TempFolder folder("odt-index");
    const std::string content =
        "<text:table-of-content text:name=\"TOC\"><text:table-of-content-source text:outline-level=\"10\">"
        "<text:index-title-template text:style-name=\"Contents_20_Heading\">Contents</text:index-title-template>"
        "<text:table-of-content-entry-template text:outline-level=\"1\"><text:index-entry-text/>"
        "<text:index-entry-page-number/></text:table-of-content-entry-template></text:table-of-content-source>"
        "<text:index-body><text:index-title text:name=\"TOC_Head\"><text:p>Contents</text:p></text:index-title>"
        "<text:p>Глава 1<text:tab/>1</text:p></text:index-body></text:table-of-content>"
        "<text:h>Глава 1</text:h>"
        "<text:alphabetical-index text:name=\"Index\"><text:alphabetical-index-source>"
        "<text:index-title-template>Index</text:index-title-template></text:alphabetical-index-source>"
        "<text:index-body><text:index-title><text:p>Index</text:p></text:index-title><text:p>слово, 1</text:p>"
        "</text:index-body></text:alphabetical-index>";
    DocumentFixtures::writeZip(folder / "x.odt", {{"content.xml", odtContent(content)}});
    EXPECT_EQ(RichDocument::openDocumentText(folder / "x.odt"), "Contents\nГлава 1\t1\nГлава 1\nIndex\nслово, 1\n");
}

TEST(RichDocument, PackagesNestedVeryDeeplyAreReadWithoutExhaustingTheStack) {
    // A couple of kilobytes once compressed; each level used to cost a stack frame.
    constexpr int depth = 100000;
    TempFolder folder("deep");
    DocumentFixtures::writeZip(
        folder / "deep.docx",
        {{"word/document.xml", wordDocument("<w:p><w:r><w:t>a</w:t></w:r></w:p>" + repeated("<w:sdt>", depth) +
                                            "<w:p><w:r><w:t>b</w:t></w:r></w:p>" + repeated("</w:sdt>", depth))}});
    DocumentFixtures::writeZip(folder / "deep.odt",
                               {{"content.xml", odtContent("<text:p>a</text:p><text:p>" +
                                                           repeated("<text:span>", depth) + "b" +
                                                           repeated("</text:span>", depth) + "</text:p>")}});
    EXPECT_LT(fs::file_size(folder / "deep.docx"), 20000u);
    EXPECT_EQ(RichDocument::officeOpenXmlText(folder / "deep.docx"), "a\nb\n");
    EXPECT_EQ(RichDocument::openDocumentText(folder / "deep.odt"), "a\nb\n");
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
        {"nested table's plain copy for older readers",
         "{\\rtf1\\intbl\\itap2 in\\nestcell{\\*\\nesttableprops\\trowd\\nestrow}{\\nonesttables in\\par}"
         "\\itap1 out\\cell\\row}",
         "in\tout\t\n"},
        {"hidden text", "{\\rtf1 a{\\v hidden\\par}b\\v c\\v0 d\\v e\\plain f}", "abdf"},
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
    std::string xml = "<w:document xmlns:w=\"" + wordNamespace + "\"><w:body><w:p><w:r><w:t>";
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
