#include "DarrowvaneCore/SafeTensors.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "DarrowvaneCore/ExportError.hpp"
#include "DarrowvaneCore/Float16.hpp"
#include "DarrowvaneCore/LittleEndian.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

namespace DarrowvaneCore {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

static_assert(std::endian::native == std::endian::little, "tensor data is copied as little-endian");

constexpr std::int64_t lengthFieldSize = 8;

// A JSON number that is a whole number within the signed 64-bit range (2.0 counts, 2.5 does not).
std::optional<std::int64_t> integral(const json& value) {
    if (value.is_number_unsigned()) {
        const auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(INT64_MAX)) {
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

// The shards of a folder: its "*.safetensors" entries in the order of their names.
std::vector<fs::path> shardsOfFolder(const fs::path& folder) {
    std::vector<fs::path> shards;
    std::error_code error;
    fs::directory_iterator it(folder, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        if (it->path().extension() == ".safetensors") {
            shards.push_back(it->path());
        }
    }
    if (error) {
        throw Platform::FileError(fmt::format("Could not list the folder {}: {}", folder.string(), error.message()));
    }
    std::sort(shards.begin(), shards.end(), [](const fs::path& a, const fs::path& b) {
        const std::string nameA = a.filename().string();
        const std::string nameB = b.filename().string();
        const int order = Platform::Unicode::compareCanonically(nameA, nameB);
        return order != 0 ? order < 0 : nameA < nameB;
    });
    if (shards.empty()) {
        throw ExportError::invalidFile("no .safetensors in " + folder.string());
    }
    return shards;
}

SafeTensors::Entry describedEntry(const json& description, const fs::path& shard, const std::string& name) {
    const auto malformed = [&] { return ExportError::invalidFile(shard.filename().string() + ": " + name); };
    if (!description.is_object()) {
        throw malformed();
    }
    const auto dtype = description.find("dtype");
    const auto shape = description.find("shape");
    const auto offsets = description.find("data_offsets");
    if (dtype == description.end() || !dtype->is_string() || shape == description.end() ||
        offsets == description.end()) {
        throw malformed();
    }
    auto dimensions = integralList(*shape);
    const auto startAndEnd = integralList(*offsets);
    if (!dimensions || !startAndEnd || startAndEnd->size() != 2) {
        throw malformed();
    }
    SafeTensors::Entry entry;
    entry.dtype = dtype->get<std::string>();
    entry.shape = std::move(*dimensions);
    entry.begin = (*startAndEnd)[0];
    entry.end = (*startAndEnd)[1];
    return entry;
}

// Product of the dimensions times the element size, or nothing when a dimension is negative or
// the product leaves the signed 64-bit range: such a shape can describe no bytes at all.
std::optional<std::int64_t> byteCount(const std::vector<std::int64_t>& shape, std::int64_t elementSize) {
    std::int64_t product = elementSize;
    for (const std::int64_t dimension : shape) {
        if (dimension < 0 || __builtin_mul_overflow(product, dimension, &product)) {
            return std::nullopt;
        }
    }
    return product;
}

// Bytes per element of the readable element types, 0 for any other.
std::int64_t dtypeSize(const std::string& dtype) {
    if (dtype == "F32") {
        return 4;
    }
    return dtype == "F16" || dtype == "BF16" ? 2 : 0;
}

// Calls convert(first, count) over [0, total) in up to `threads` pieces at once, each at least a
// few megabytes so the threads cost less than they save; small totals stay on the calling thread.
template <typename Convert>
void inPieces(std::size_t total, unsigned threads, const Convert& convert) {
    constexpr std::size_t smallestPiece = 1u << 20;  // elements
    const std::size_t pieces = std::clamp<std::size_t>(total / smallestPiece, 1, std::max(threads, 1u));
    if (pieces == 1) {
        convert(0, total);
        return;
    }
    // Piece boundaries at multiples of 1024 elements keep every piece's output cache-line aligned.
    const std::size_t pieceSize = (total / pieces + 1023) / 1024 * 1024;
    std::vector<std::jthread> workers;
    workers.reserve(pieces - 1);
    for (std::size_t first = pieceSize; first < total; first += pieceSize) {
        workers.emplace_back([&convert, first, count = std::min(pieceSize, total - first)] { convert(first, count); });
    }
    convert(0, std::min(pieceSize, total));
}

// A zero-filled buffer for `count` floats. Converted tensors run to hundreds of megabytes, and
// touching a fresh allocation one 4 KiB page at a time costs more than the conversion; transparent
// huge pages, where the system offers them on request, cut the faults 512-fold.
std::vector<float> floatBuffer(std::size_t count) {
    constexpr std::uintptr_t hugePage = 2u << 20;
    std::vector<float> values;
    values.reserve(count);
    const auto begin = reinterpret_cast<std::uintptr_t>(values.data());
    const std::uintptr_t end = begin + count * sizeof(float);
    const std::uintptr_t alignedBegin = (begin + hugePage - 1) / hugePage * hugePage;
    const std::uintptr_t alignedEnd = end / hugePage * hugePage;
    if (alignedEnd > alignedBegin) {
        ::madvise(reinterpret_cast<void*>(alignedBegin), alignedEnd - alignedBegin, MADV_HUGEPAGE);
    }
    values.resize(count);
    return values;
}

}  // namespace

SafeTensors::SafeTensors(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (!fs::exists(status)) {
        throw ExportError::invalidFile(path.string() + " does not exist");
    }
    const std::vector<fs::path> shards = fs::is_directory(status) ? shardsOfFolder(path) : std::vector{path};

    for (std::size_t index = 0; index < shards.size(); ++index) {
        const fs::path& shard = shards[index];
        MappedFile file(shard);
        const std::span<const std::uint8_t> bytes = file.bytes();
        const auto fileSize = static_cast<std::int64_t>(bytes.size());
        if (fileSize < lengthFieldSize) {
            throw ExportError::invalidFile(shard.string());
        }
        const std::uint64_t headerLength = LittleEndian::read(bytes, 8);
        if (headerLength == 0 || headerLength > static_cast<std::uint64_t>(fileSize - lengthFieldSize)) {
            throw ExportError::invalidFile(shard.string());
        }
        const auto dataStart = lengthFieldSize + static_cast<std::int64_t>(headerLength);

        json header;
        try {
            header = Platform::Json::parse(
                std::string_view(reinterpret_cast<const char*>(bytes.data()) + lengthFieldSize, headerLength));
        } catch (const Platform::JsonError& parseError) {
            throw Platform::JsonError(
                fmt::format("The header of {} is not valid JSON. {}", shard.string(), parseError.what()));
        }
        if (!header.is_object()) {
            throw ExportError::invalidFile(shard.string());
        }

        for (const auto& [name, description] : header.items()) {
            if (name == "__metadata__") {
                continue;
            }
            Entry entry = describedEntry(description, shard, name);
            std::int64_t begin = 0;
            std::int64_t end = 0;
            if (__builtin_add_overflow(dataStart, entry.begin, &begin) ||
                __builtin_add_overflow(dataStart, entry.end, &end) || end < begin || end > fileSize || begin < 0) {
                throw ExportError::invalidFile(name + " out of bounds");
            }
            entry.begin = begin;
            entry.end = end;
            entry.file = static_cast<std::int64_t>(index);
            entries_.insert_or_assign(name, std::move(entry));
        }
        files_.push_back(std::move(file));
    }
}

// A tensor's checked place in its mapped shard.
struct SafeTensors::Located {
    const Entry& entry;
    std::span<const std::uint8_t> data;
    std::size_t count;
};

SafeTensors::Located SafeTensors::locate(std::string_view name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) {
        throw ExportError::missingTensor(std::string(name));
    }
    const Entry& entry = found->second;
    const std::int64_t elementSize = dtypeSize(entry.dtype);
    if (elementSize == 0) {
        throw ExportError::invalidFile(std::string(name) + " has unsupported dtype " + entry.dtype);
    }
    const auto expectedBytes = byteCount(entry.shape, elementSize);
    if (!expectedBytes || *expectedBytes != entry.end - entry.begin) {
        throw ExportError::invalidFile(std::string(name));
    }
    const MappedFile& file = files_[static_cast<std::size_t>(entry.file)];
    const auto length = static_cast<std::size_t>(*expectedBytes);
    return {entry, file.bytes().subspan(static_cast<std::size_t>(entry.begin), length),
            length / static_cast<std::size_t>(elementSize)};
}

std::size_t SafeTensors::elementCount(std::string_view name) const { return locate(name).count; }

SafeTensors::Tensor SafeTensors::floats(std::string_view name) const {
    const Located located = locate(name);
    Tensor tensor;
    tensor.shape = located.entry.shape;
    tensor.values = floatBuffer(located.count);
    read(name, tensor.values);
    return tensor;
}

void SafeTensors::read(std::string_view name, std::span<float> out, unsigned threads) const {
    const Located located = locate(name);
    if (out.size() != located.count) {
        throw std::invalid_argument(fmt::format("{} holds {} values, not {}", name, located.count, out.size()));
    }
    const MappedFile& file = files_[static_cast<std::size_t>(located.entry.file)];
    file.prefetch(static_cast<std::size_t>(located.entry.begin), located.data.size());
    const std::string& dtype = located.entry.dtype;
    const std::size_t elementSize = located.data.size() / std::max<std::size_t>(located.count, 1);
    inPieces(located.count, threads, [&](std::size_t first, std::size_t count) {
        const std::span<const std::uint8_t> bytes = located.data.subspan(first * elementSize, count * elementSize);
        const std::span<float> target = out.subspan(first, count);
        if (bytes.empty()) {
            return;  // an empty tensor's buffer may be null, which memcpy must not see
        }
        if (dtype == "F32") {
            std::memcpy(target.data(), bytes.data(), bytes.size());
        } else if (dtype == "F16") {
            Half::widen(bytes, target);
        } else {
            for (std::size_t i = 0; i < count; ++i) {
                const auto bits = static_cast<std::uint32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
                target[i] = std::bit_cast<float>(bits << 16);
            }
        }
    });
}

}  // namespace DarrowvaneCore
