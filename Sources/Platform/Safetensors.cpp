/*
 * Reads and writes safetensors files: an 8-byte little-endian header length, a JSON header giving
 * each tensor's dtype, shape and byte range, then the raw tensor data. File's constructor checks
 * the length field, parses the header and stores each tensor with its offsets made absolute in the
 * file, so bytes() can slice file_'s bytes without further checks. A bad "__metadata__" does not
 * stop the constructor; the problem is remembered and thrown only when metadata() is asked for.
 * write lays the tensors out back to back in the order given, pads the header to 8 bytes, and
 * writes a partial sibling file that is renamed into place only after fsync and close succeed.
 */
#include "Platform/Safetensors.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <system_error>

#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

namespace Platform {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Case = SafetensorsError::Case;

// Bytes of the header length that starts the file.
constexpr std::uint64_t lengthFieldSize = 8;
// Headers of real checkpoints are a few hundred kilobytes; anything far larger is a corrupt length.
constexpr std::uint64_t largestHeader = 100u << 20;

// Builds what() for SafetensorsError. Invalid JSON appends the parser's message as its own
// sentence; with a tensor name, the detail completes a sentence about that tensor.
std::string message(Case which, const fs::path& file, const std::string& tensor, const std::string& detail) {
    if (which == Case::invalidJson) {
        return fmt::format("{} is not a valid safetensors file: its header is not valid JSON. {}", file, detail);
    }
    if (tensor.empty()) {
        return fmt::format("{} is not a valid safetensors file: {}.", file, detail);
    }
    return fmt::format("{} is not a valid safetensors file: the tensor \"{}\" {}.", file, tensor, detail);
}

// A JSON number that is a whole number within the signed 64-bit range (2.0 counts, 2.5 does not).
std::optional<std::int64_t> integral(const json& value) {
    // Unsigned values above the int64 maximum are refused rather than wrapped.
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself is out of range; every double below it in magnitude converts exactly.
        if (std::trunc(d) == d && d >= -0x1p63 && d < 0x1p63) {
            return static_cast<std::int64_t>(d);
        }
    }
    return std::nullopt;
}

// One element that is not a whole number fails the whole list; an empty array gives an empty list.
std::optional<std::vector<std::int64_t>> integralList(const json& value) {
    if (!value.is_array()) {
        return std::nullopt;
    }
    std::vector<std::int64_t> list;
    list.reserve(value.size());
    for (const json& element : value) {
        const auto number = integral(element);
        if (!number) {
            return std::nullopt;
        }
        list.push_back(*number);
    }
    return list;
}

// Reads the first 8 bytes with bytes[7] most significant, so 10 00 00 00 00 00 00 00 gives 16. The
// caller must supply at least 8 bytes.
std::uint64_t littleEndian64(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[static_cast<std::size_t>(i)];
    }
    return value;
}

}  // namespace

// The base is initialised first, so message() reads the arguments before they are moved into the
// members.
SafetensorsError::SafetensorsError(Case which, fs::path file, std::string tensor, std::string detail)
    : std::runtime_error(message(which, file, tensor, detail)),
      which_(which),
      file_(std::move(file)),
      tensor_(std::move(tensor)),
      detail_(std::move(detail)) {}

namespace Safetensors {

// Bytes per element for each dtype; 0 marks an unknown dtype, which byteCount turns into nullopt.
std::size_t elementSize(std::string_view dtype) {
    static const std::map<std::string_view, std::size_t> sizes = {
        {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"I16", 2}, {"U16", 2}, {"F16", 2},
        {"BF16", 2}, {"I32", 4}, {"U32", 4}, {"F32", 4},     {"I64", 8},     {"U64", 8}, {"F64", 8},
    };
    const auto it = sizes.find(dtype);
    return it == sizes.end() ? 0 : it->second;
}

// An empty shape gives 1, a zero dimension gives 0, and a negative dimension or an overflowing
// product gives nullopt.
std::optional<std::int64_t> elementCount(std::span<const std::int64_t> shape) {
    std::int64_t product = 1;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(product, dimension, &product)) {
            return std::nullopt;
        }
    }
    return product;
}

// For example, F16 with shape [2, 3] gives 6 elements of 2 bytes each, so 12.
std::optional<std::int64_t> byteCount(std::string_view dtype, std::span<const std::int64_t> shape) {
    const auto size = static_cast<std::int64_t>(elementSize(dtype));
    const std::optional<std::int64_t> count = elementCount(shape);
    std::int64_t bytes = 0;
    if (size == 0 || !count || __builtin_mul_overflow(*count, size, &bytes)) {
        return std::nullopt;
    }
    return bytes;
}

File::File(const fs::path& path) : path_(path), file_(path) {
    const std::span<const std::uint8_t> bytes = file_.bytes();
    const auto damaged = [&](const std::string& detail) {
        return SafetensorsError(Case::damagedFile, path, {}, detail);
    };
    // Too short even for the length field.
    if (bytes.size() < lengthFieldSize) {
        throw damaged(fmt::format("it has {} bytes, fewer than the 8 of the header length", bytes.size()));
    }
    const std::uint64_t headerLength = littleEndian64(bytes);
    const std::uint64_t afterLength = bytes.size() - lengthFieldSize;
    // A zero length, a header reaching past the file, or one above largestHeader is refused. A
    // 100-byte file leaves 92 bytes, so a length of 200 fails; these checks also keep dataStart
    // and dataBytes from overflowing.
    if (headerLength == 0 || headerLength > afterLength || headerLength > largestHeader) {
        throw damaged(
            fmt::format("the header length {} does not fit the file of {} bytes", headerLength, bytes.size()));
    }
    json header;
    try {
        // Exactly headerLength bytes after the length field are parsed, including any pad spaces
        // that write appends.
        header =
            Json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()) + lengthFieldSize, headerLength));
    } catch (const JsonError& error) {
        throw SafetensorsError(Case::invalidJson, path, {}, error.what());
    }
    if (!header.is_object()) {
        throw damaged("the header is not a JSON object");
    }
    // Header offsets count from here; a header length of 96 puts the data at byte 104.
    const std::uint64_t dataStart = lengthFieldSize + headerLength;
    const std::uint64_t dataBytes = afterLength - headerLength;

    for (const auto& item : header.items()) {
        const std::string& name = item.key();
        const json& description = item.value();
        // "__metadata__" never becomes a tensor, and its problems are kept for metadata() rather
        // than thrown here.
        if (name == "__metadata__") {
            readMetadata(description);
            continue;
        }
        const auto malformed = [&] {
            return SafetensorsError(Case::damagedEntry, path, name,
                                    "lacks \"dtype\", \"shape\" or two whole-number \"data_offsets\"");
        };
        if (!description.is_object()) {
            throw malformed();
        }
        const auto dtype = description.find("dtype");
        const auto shape = description.find("shape");
        const auto offsets = description.find("data_offsets");
        // The shape and data_offsets types are checked by integralList below.
        if (dtype == description.end() || !dtype->is_string() || shape == description.end() ||
            offsets == description.end()) {
            throw malformed();
        }
        auto dimensions = integralList(*shape);
        const auto startAndEnd = integralList(*offsets);
        if (!dimensions || !startAndEnd || startAndEnd->size() != 2) {
            throw malformed();
        }
        const std::int64_t start = (*startAndEnd)[0];
        const std::int64_t end = (*startAndEnd)[1];
        // A negative start would reach back into the header, so it is refused like any range
        // outside the data area.
        if (start < 0 || end < start || static_cast<std::uint64_t>(end) > dataBytes) {
            // With 100 data bytes, [96, 104] fails because 104 > 100, while [4, 4] passes as an
            // empty range.
            throw SafetensorsError(
                Case::outOfBounds, path, name,
                fmt::format("has the byte range {}..{} outside the {} data bytes", start, end, dataBytes));
        }
        // Offsets are stored absolute in the file, which bytes() relies on.
        tensors_.insert_or_assign(
            name, Tensor{dtype->get<std::string>(), std::move(*dimensions),
                         static_cast<std::int64_t>(dataStart) + start, static_cast<std::int64_t>(dataStart) + end});
    }
}

// Slices without checking; the range is valid only for a Tensor read by this File's constructor.
std::span<const std::uint8_t> File::bytes(const Tensor& tensor) const {
    return file_.bytes().subspan(static_cast<std::size_t>(tensor.begin),
                                 static_cast<std::size_t>(tensor.end - tensor.begin));
}

// Records the first problem and stops there; metadata() then throws for the whole block.
void File::readMetadata(const json& value) {
    if (!value.is_object()) {
        metadataProblem_ = "\"__metadata__\" is not an object";
        return;
    }
    for (const auto& [key, text] : value.items()) {
        if (!text.is_string()) {
            metadataProblem_ = fmt::format("the metadata value of \"{}\" is not a text", key);
            return;
        }
        metadata_.emplace(key, text.get<std::string>());
    }
}

// Throws on every call while a problem is recorded.
const std::map<std::string, std::string>& File::metadata() const {
    if (!metadataProblem_.empty()) {
        throw SafetensorsError(Case::damagedMetadata, path_, {}, metadataProblem_);
    }
    return metadata_;
}

// Every entry is checked and the whole header is built before any folder or file is touched, so an
// invalid entry throws invalid_argument without writing anything.
void write(const fs::path& file, std::span<const Entry> entries, const std::map<std::string, std::string>& metadata) {
    json header = json::object();
    std::set<std::string_view> names;
    // Running end of the data written so far, relative to the data start.
    std::int64_t offset = 0;
    for (const Entry& entry : entries) {
        // names holds views into entries, which outlive the loop.
        if (entry.name == "__metadata__" || !names.insert(entry.name).second) {
            throw std::invalid_argument(fmt::format("The tensor name \"{}\" is used twice or reserved.", entry.name));
        }
        const auto expected = byteCount(entry.dtype, entry.shape);
        // The data must match dtype and shape exactly; F32 with shape [3] needs 12 bytes.
        if (!expected || static_cast<std::uint64_t>(*expected) != entry.data.size()) {
            throw std::invalid_argument(fmt::format("The tensor \"{}\" of type {} and shape [{}] has {} bytes.",
                                                    entry.name, entry.dtype, fmt::join(entry.shape, ", "),
                                                    entry.data.size()));
        }
        header[entry.name] = {
            {"dtype", entry.dtype}, {"shape", entry.shape}, {"data_offsets", {offset, offset + *expected}}};
        offset += *expected;
    }
    if (!metadata.empty()) {
        header["__metadata__"] = metadata;
    }
    std::string headerText = header.dump();
    // Readers that map the data expect it to start on an 8-byte boundary; spaces pad the JSON.
    headerText.append((8 - headerText.size() % 8) % 8, ' ');
    char lengthField[lengthFieldSize];
    // Little-endian, the layout littleEndian64 reads back.
    for (std::size_t i = 0; i < lengthFieldSize; ++i) {
        lengthField[i] = static_cast<char>((static_cast<std::uint64_t>(headerText.size()) >> (8 * i)) & 0xff);
    }

    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            throw FileError(fmt::format("Could not create the folder {}: {}", file.parent_path(), ec.message()),
                            ec.message());
        }
    }
    const fs::path partial = Files::partialSibling(file);
    // O_TRUNC overwrites a partial file left by an earlier failed write.
    FileDescriptor out(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out.isOpen()) {
        const std::string reason = std::strerror(errno);
        throw FileError(fmt::format("Could not create the file {}: {}", partial, reason), reason);
    }
    // error keeps the first errno; once a write fails, the later writes are skipped.
    int error = writeAll(out.get(), lengthField, sizeof lengthField);
    if (error == 0) {
        error = writeAll(out.get(), headerText.data(), headerText.size());
    }
    for (const Entry& entry : entries) {
        if (error == 0) {
            error = writeAll(out.get(), reinterpret_cast<const char*>(entry.data.data()), entry.data.size());
        }
    }
    // fsync comes before the rename, so the data is on disk before the final name refers to it.
    if (error == 0 && ::fsync(out.get()) != 0) {
        error = errno;
    }
    // close runs on every path; its error counts only when nothing failed before it.
    const int closeError = out.close();
    if (error == 0) {
        error = closeError;
    }
    if (error == 0) {
        // The target is replaced only after everything succeeded; on failure, an existing file
        // keeps its contents.
        fs::rename(partial, file, ec);
        if (!ec) {
            return;
        }
    }
    // The reason is taken before remove reuses ec, and the partial file is removed before the
    // error is thrown.
    const std::string reason = error != 0 ? std::strerror(error) : ec.message();
    fs::remove(partial, ec);
    throw FileError(fmt::format("Could not write the file {}: {}", file, reason), reason);
}

}  // namespace Safetensors
}  // namespace Platform
