// Opens any bytes as a weight file and reads blobs at every multiple of 64, at offsets near the
// end and at offsets taken from the input's first bytes. Only ExportError may come out.
#include <vector>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILBlobFile.hpp"
#include "FuzzFile.hpp"

namespace {

void readAll(const DarrowvaneCore::MILBlobReader& reader, std::uint64_t offset) {
    try {
        const auto blob = reader.blob(offset);
        if (blob.type == DarrowvaneCore::MILBlobDataType::float16) {
            if (reader.float16(offset).size() != blob.bytes.size() / 2) {
                __builtin_trap();
            }
        } else if (blob.type == DarrowvaneCore::MILBlobDataType::uint8) {
            if (reader.uint8(offset) != blob.bytes) {
                __builtin_trap();
            }
        }
    } catch (const DarrowvaneCore::ExportError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = writeFuzzFile(data, size, "fuzz-blob-file");
    try {
        const DarrowvaneCore::MILBlobReader reader(path);
        for (std::uint64_t offset = 0; offset <= size + 64; offset += 64) {
            readAll(reader, offset);
        }
        for (const std::uint64_t back : {0, 1, 63, 64, 65}) {
            if (back <= size) {
                readAll(reader, size - back);
            }
        }
        for (std::size_t at = 8; at + 8 <= size && at < 136; at += 8) {
            std::uint64_t offset = 0;
            for (int i = 7; i >= 0; --i) {
                offset = (offset << 8) | data[at + static_cast<std::size_t>(i)];
            }
            readAll(reader, offset);
        }
    } catch (const DarrowvaneCore::ExportError&) {
    }
    return 0;
}
