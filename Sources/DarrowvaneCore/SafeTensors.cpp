#include "DarrowvaneCore/SafeTensors.hpp"

#include <fmt/format.h>
#include <sys/mman.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Float16.hpp"
#include "Platform/Json.hpp"
#include "Platform/Unicode.hpp"

namespace DarrowvaneCore {
namespace Half = Platform::Half;
namespace {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little, "tensor data is copied as little-endian");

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

// Opens one shard, giving the reader's complaints as the export's errors.
Platform::Safetensors::File openShard(const fs::path& shard) {
    using Case = Platform::SafetensorsError::Case;
    try {
        return Platform::Safetensors::File(shard);
    } catch (const Platform::SafetensorsError& error) {
        switch (error.which()) {
            case Case::invalidJson:
                throw Platform::JsonError(
                    fmt::format("The header of {} is not valid JSON. {}", shard.string(), error.detail()));
            case Case::damagedEntry:
                throw ExportError::invalidFile(shard.filename().string() + ": " + error.tensor());
            case Case::outOfBounds:
                throw ExportError::invalidFile(error.tensor() + " out of bounds");
            case Case::damagedFile:
            case Case::damagedMetadata:
                break;
        }
        throw ExportError::invalidFile(shard.string());
    }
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
        files_.push_back(openShard(shards[index]));
        for (const auto& [name, tensor] : files_.back().tensors()) {
            entries_.insert_or_assign(name, Entry{tensor, static_cast<std::int64_t>(index)});
        }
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
    const auto expectedBytes = Platform::Safetensors::byteCount(entry.dtype, entry.shape);
    if (!expectedBytes || *expectedBytes != entry.end - entry.begin) {
        throw ExportError::invalidFile(std::string(name));
    }
    const std::span<const std::uint8_t> bytes = files_[static_cast<std::size_t>(entry.file)].bytes(entry);
    return {entry, bytes, bytes.size() / static_cast<std::size_t>(elementSize)};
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
    files_[static_cast<std::size_t>(located.entry.file)].mapped().prefetch(
        static_cast<std::size_t>(located.entry.begin), located.data.size());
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
