// Parses any text as a program: parse → text must be the identity, every rewrite must keep the
// line count and reparse to the new offsets. Only ExportError may come out.
#include <optional>
#include <string_view>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/MILProgram.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        DarrowvaneCore::MILProgram program(text);
        if (program.text() != text) {
            __builtin_trap();
        }
        const auto lineCount = program.lines().size();
        for (const auto& op : program.weights()) {
            for (const auto& [argument, blob] : op.blobs) {
                program.rewrite(op, argument, blob.offset + 64,
                                argument == "nonzero_data" ? std::optional<std::int64_t>(3) : std::nullopt);
            }
        }
        if (program.lines().size() != lineCount) {
            __builtin_trap();
        }
        const DarrowvaneCore::MILProgram reparsed(program.text());
        if (reparsed.weights().size() != program.weights().size()) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < reparsed.weights().size(); ++i) {
            for (const auto& [argument, blob] : program.weights()[i].blobs) {
                if (reparsed.weights()[i].blobs.at(argument).offset != blob.offset + 64) {
                    __builtin_trap();
                }
            }
        }
    } catch (const DarrowvaneCore::ExportError&) {
    }
    return 0;
}
