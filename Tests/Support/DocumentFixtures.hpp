// Word-processor documents written by the tests themselves: .docx and .odt packages made with
// libzip, and a minimal binary Word 97 file (one compound-file stream "WordDocument" whose text is
// UTF-16) that the catdoc converter reads. A document is a list of paragraphs; "\n" inside a
// paragraph is a manual line break.
#pragma once

#include "Platform/Unicode.hpp"

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace DocumentFixtures {

using Paragraphs = std::vector<std::string>;

inline std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            default: out += c;
        }
    }
    return out;
}

// Writes a ZIP archive whose entries are stored uncompressed or deflated, in order.
inline void writeZip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        throw std::runtime_error("cannot create " + path.string());
    }
    for (const auto& [name, content] : entries) {
        // libzip reads the buffer at close time; it must outlive this loop.
        zip_source_t* source = zip_source_buffer(archive, content.data(), content.size(), 0);
        if (source == nullptr || zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            zip_source_free(source);
            zip_discard(archive);
            throw std::runtime_error("cannot add " + name);
        }
    }
    if (zip_close(archive) != 0) {
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path.string());
    }
}

inline std::string docxDocumentXml(const Paragraphs& paragraphs) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>";
    for (const std::string& paragraph : paragraphs) {
        xml += "<w:p><w:pPr><w:pStyle w:val=\"Normal\"/></w:pPr><w:r><w:rPr><w:b/></w:rPr>";
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = paragraph.find('\n', start);
            const std::string part = paragraph.substr(start, end == std::string::npos ? std::string::npos : end - start);
            xml += "<w:t xml:space=\"preserve\">" + xmlEscaped(part) + "</w:t>";
            if (end == std::string::npos) {
                break;
            }
            xml += "<w:br/>";
            start = end + 1;
        }
        xml += "</w:r></w:p>";
    }
    xml += "<w:sectPr/></w:body></w:document>";
    return xml;
}

inline void writeDocx(const std::filesystem::path& path, const Paragraphs& paragraphs) {
    writeZip(path, {{"[Content_Types].xml",
                     "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                     "content-types\"/>"},
                    {"word/document.xml", docxDocumentXml(paragraphs)}});
}

inline std::string odtContentXml(const Paragraphs& paragraphs) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\" office:version=\"1.2\">"
        "<office:body><office:text><text:sequence-decls/>";
    for (const std::string& paragraph : paragraphs) {
        xml += "<text:p text:style-name=\"P1\"><text:span>";
        std::size_t start = 0;
        for (;;) {
            const std::size_t end = paragraph.find('\n', start);
            xml += xmlEscaped(paragraph.substr(start, end == std::string::npos ? std::string::npos : end - start));
            if (end == std::string::npos) {
                break;
            }
            xml += "<text:line-break/>";
            start = end + 1;
        }
        xml += "</text:span></text:p>";
    }
    xml += "</office:text></office:body></office:document-content>";
    return xml;
}

inline void writeOdt(const std::filesystem::path& path, const Paragraphs& paragraphs) {
    writeZip(path, {{"mimetype", "application/vnd.oasis.opendocument.text"},
                    {"content.xml", odtContentXml(paragraphs)}});
}

inline void putLittleEndian(std::string& bytes, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) {
        bytes[offset + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
    }
}

inline std::string utf16le(const std::u16string& text) {
    std::string out;
    for (const char16_t unit : text) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

// A compound file (512-byte sectors, one FAT sector) holding the one stream "WordDocument". The
// stream is padded to 4096 bytes so that it lives in regular sectors, not in the mini stream.
inline std::string compoundFile(std::string stream) {
    constexpr std::size_t sector = 512;
    constexpr std::uint32_t endOfChain = 0xFFFFFFFE;
    constexpr std::uint32_t freeSector = 0xFFFFFFFF;
    const std::size_t streamSize = std::max<std::size_t>(stream.size(), 4096);
    stream.resize((streamSize + sector - 1) / sector * sector, '\0');
    const std::size_t streamSectors = stream.size() / sector;
    const std::size_t directorySector = streamSectors;
    const std::size_t fatSector = streamSectors + 1;
    if (fatSector >= 128) {
        throw std::runtime_error("the fixture text is too long for one FAT sector");
    }

    std::string header(sector, '\0');
    header.replace(0, 8, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    putLittleEndian(header, 24, 0x3E, 2);    // minor version
    putLittleEndian(header, 26, 3, 2);       // major version 3: 512-byte sectors
    putLittleEndian(header, 28, 0xFFFE, 2);  // little-endian
    putLittleEndian(header, 30, 9, 2);       // sector shift
    putLittleEndian(header, 32, 6, 2);       // mini sector shift
    putLittleEndian(header, 44, 1, 4);       // FAT sectors
    putLittleEndian(header, 48, directorySector, 4);
    putLittleEndian(header, 56, 4096, 4);  // mini stream cutoff
    putLittleEndian(header, 60, endOfChain, 4);
    putLittleEndian(header, 68, endOfChain, 4);
    for (std::size_t i = 0; i < 109; ++i) {
        putLittleEndian(header, 76 + 4 * i, i == 0 ? fatSector : freeSector, 4);
    }

    auto entry = [](const std::u16string& name, int type, std::uint32_t start, std::uint64_t size,
                    std::uint32_t child) {
        std::string e(128, '\0');
        const std::string encoded = utf16le(name + u'\0');
        e.replace(0, encoded.size(), encoded);
        putLittleEndian(e, 64, encoded.size(), 2);
        e[66] = static_cast<char>(type);
        e[67] = 1;  // black
        putLittleEndian(e, 68, 0xFFFFFFFF, 4);
        putLittleEndian(e, 72, 0xFFFFFFFF, 4);
        putLittleEndian(e, 76, child, 4);
        putLittleEndian(e, 116, start, 4);
        putLittleEndian(e, 120, size, 8);
        return e;
    };
    std::string directory = entry(u"Root Entry", 5, endOfChain, 0, 1) +
                            entry(u"WordDocument", 2, 0, streamSize, 0xFFFFFFFF);
    directory.resize(sector, '\0');

    std::string fat(sector, '\0');
    for (std::size_t i = 0; i < 128; ++i) {
        std::uint32_t next = freeSector;
        if (i < streamSectors) {
            next = i + 1 < streamSectors ? static_cast<std::uint32_t>(i + 1) : endOfChain;
        } else if (i == directorySector) {
            next = endOfChain;
        } else if (i == fatSector) {
            next = 0xFFFFFFFD;
        }
        putLittleEndian(fat, 4 * i, next, 4);
    }
    return header + stream + directory + fat;
}

// A Word 97 file: the file information block says the text is UTF-16 and where it lies.
// Paragraphs end with 0x0D and manual line breaks are 0x0B, as Word writes them.
inline void writeWord97(const std::filesystem::path& path, const Paragraphs& paragraphs) {
    std::u16string body;
    for (const std::string& paragraph : paragraphs) {
        for (char32_t scalar : Platform::Unicode::scalars(paragraph)) {
            if (scalar == U'\n') {
                scalar = 0x0B;
            }
            if (scalar >= 0x10000) {
                body.push_back(static_cast<char16_t>(0xD800 + ((scalar - 0x10000) >> 10)));
                body.push_back(static_cast<char16_t>(0xDC00 + ((scalar - 0x10000) & 0x3FF)));
            } else {
                body.push_back(static_cast<char16_t>(scalar));
            }
        }
        body.push_back(u'\r');
    }
    const std::string text = utf16le(body);
    std::string fib(1024, '\0');
    putLittleEndian(fib, 0, 0xA5EC, 2);            // Word identifier
    putLittleEndian(fib, 2, 0x00C1, 2);            // Word 97 format
    putLittleEndian(fib, 10, 0x1000 | 0x0200, 2);  // extended characters, Word 97 table stream
    putLittleEndian(fib, 24, fib.size(), 4);                // first text byte
    putLittleEndian(fib, 28, fib.size() + text.size(), 4);  // end of text
    std::ofstream out(path, std::ios::binary);
    out << compoundFile(fib + text);
}

}  // namespace DocumentFixtures
