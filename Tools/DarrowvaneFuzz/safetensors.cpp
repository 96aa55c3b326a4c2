// Opens any bytes as a safetensors file and converts every tensor it names. Only the documented
// errors may come out; anything else (a crash, a sanitizer report, another exception) is a finding.
#include "DarrowvaneCore/SafeTensors.hpp"

#include "DarrowvaneCore/ExportError.hpp"
#include "FuzzFile.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto path = writeFuzzFile(data, size, "fuzz-safetensors");
    try {
        const DarrowvaneCore::SafeTensors tensors(path);
        for (const auto& [name, entry] : tensors.entries()) {
            try {
                const auto tensor = tensors.floats(name);
                if (tensor.shape != entry.shape) {
                    __builtin_trap();
                }
            } catch (const DarrowvaneCore::ExportError&) {
            }
        }
        try {
            tensors.floats("\x01 absent");
            __builtin_trap();
        } catch (const DarrowvaneCore::ExportError&) {
        }
    } catch (const DarrowvaneCore::ExportError&) {
    } catch (const Platform::JsonError&) {
    }
    return 0;
}
