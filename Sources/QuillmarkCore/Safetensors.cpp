#include "QuillmarkCore/Safetensors.hpp"

#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"
#include "QuillmarkCore/CheckpointError.hpp"

#include <fmt/format.h>
#include <fmt/std.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <optional>
#include <set>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace QuillmarkCore {
namespace fs = std::filesystem;

namespace {

// Headers of real checkpoints are a few hundred kilobytes; anything far larger is a corrupt length.
constexpr std::uint64_t maximumHeaderBytes = 100u << 20;

using Platform::FileDescriptor;

std::uint64_t readLittleEndian64(const std::byte* p) {
    std::uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(p[i]);
    }
    return value;
}

std::string shapeText(const std::vector<std::int64_t>& shape) {
    return fmt::format("[{}]", fmt::join(shape, ", "));
}

// elements × element size, or no value when it overflows.
std::optional<std::uint64_t> byteCount(const std::vector<std::int64_t>& shape, std::size_t elementSize) {
    std::uint64_t count = elementSize;
    for (const auto dimension : shape) {
        if (dimension < 0) {
            return std::nullopt;
        }
        const auto d = static_cast<std::uint64_t>(dimension);
        if (d != 0 && count > std::numeric_limits<std::uint64_t>::max() / d) {
            return std::nullopt;
        }
        count *= d;
    }
    return count;
}

}  // namespace

std::size_t safetensorsElementSize(std::string_view dtype) {
    static const std::map<std::string_view, std::size_t> sizes = {
        {"BOOL", 1}, {"U8", 1},  {"I8", 1},  {"F8_E4M3", 1}, {"F8_E5M2", 1}, {"I16", 2}, {"U16", 2},
        {"F16", 2},  {"BF16", 2}, {"I32", 4}, {"U32", 4},     {"F32", 4},     {"I64", 8}, {"U64", 8},
        {"F64", 8},
    };
    const auto it = sizes.find(dtype);
    return it == sizes.end() ? 0 : it->second;
}

std::int64_t SafetensorsTensor::elementCount() const {
    std::int64_t count = 1;
    for (const auto d : shape) {
        count *= d;
    }
    return count;
}

struct SafetensorsFile::Impl {
    void* mapping = nullptr;
    std::size_t mappedBytes = 0;
    std::map<std::string, SafetensorsTensor> tensors;
    std::map<std::string, std::string> metadata;

    ~Impl() {
        if (mapping != nullptr) {
            ::munmap(mapping, mappedBytes);
        }
    }
};

SafetensorsFile::SafetensorsFile(const fs::path& file) : impl_(std::make_unique<Impl>()) {
    const std::string name = file.string();
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        throw CheckpointError(CheckpointError::Case::unreadableFile, name, std::strerror(errno));
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        throw CheckpointError(CheckpointError::Case::unreadableFile, name, std::strerror(errno));
    }
    if (!S_ISREG(status.st_mode)) {
        throw CheckpointError(CheckpointError::Case::unreadableFile, name, "not a regular file");
    }
    const auto fileBytes = static_cast<std::uint64_t>(status.st_size);
    auto invalid = [&](const std::string& detail) {
        return CheckpointError(CheckpointError::Case::invalidFile, name, detail);
    };
    if (fileBytes < 8) {
        throw invalid("shorter than the 8-byte header length");
    }
    impl_->mappedBytes = static_cast<std::size_t>(fileBytes);
    void* mapping = ::mmap(nullptr, impl_->mappedBytes, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (mapping == MAP_FAILED) {
        throw CheckpointError(CheckpointError::Case::unreadableFile, name, std::strerror(errno));
    }
    impl_->mapping = mapping;
    const auto* bytes = static_cast<const std::byte*>(mapping);

    const std::uint64_t headerBytes = readLittleEndian64(bytes);
    if (headerBytes > maximumHeaderBytes || headerBytes > fileBytes - 8) {
        throw invalid(fmt::format("the header length {} does not fit the file of {} bytes", headerBytes, fileBytes));
    }
    nlohmann::json header;
    try {
        header = nlohmann::json::parse(reinterpret_cast<const char*>(bytes + 8),
                                       reinterpret_cast<const char*>(bytes + 8 + headerBytes));
    } catch (const nlohmann::json::exception& e) {
        throw invalid(fmt::format("the header is not valid JSON: {}", e.what()));
    }
    if (!header.is_object()) {
        throw invalid("the header is not a JSON object");
    }
    const std::byte* data = bytes + 8 + headerBytes;
    const std::uint64_t dataBytes = fileBytes - 8 - headerBytes;

    for (const auto& [key, value] : header.items()) {
        if (key == "__metadata__") {
            if (!value.is_object()) {
                throw invalid("\"__metadata__\" is not an object");
            }
            for (const auto& [metaKey, metaValue] : value.items()) {
                if (!metaValue.is_string()) {
                    throw invalid(fmt::format("the metadata value of \"{}\" is not a string", metaKey));
                }
                impl_->metadata.emplace(metaKey, metaValue.get<std::string>());
            }
            continue;
        }
        if (!value.is_object() || !value.contains("dtype") || !value.contains("shape") ||
            !value.contains("data_offsets") || !value["dtype"].is_string() || !value["shape"].is_array() ||
            !value["data_offsets"].is_array() || value["data_offsets"].size() != 2) {
            throw invalid(fmt::format("the entry of \"{}\" lacks dtype, shape or data_offsets", key));
        }
        SafetensorsTensor tensor;
        tensor.dtype = value["dtype"].get<std::string>();
        for (const auto& d : value["shape"]) {
            if (!d.is_number_unsigned()) {
                throw invalid(fmt::format("the shape of \"{}\" holds something other than a whole number", key));
            }
            const auto dimension = d.get<std::uint64_t>();
            if (dimension > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                throw invalid(fmt::format("the shape of \"{}\" is too large", key));
            }
            tensor.shape.push_back(static_cast<std::int64_t>(dimension));
        }
        const auto& offsets = value["data_offsets"];
        if (!offsets[0].is_number_unsigned() || !offsets[1].is_number_unsigned()) {
            throw invalid(fmt::format("the data offsets of \"{}\" are not whole numbers", key));
        }
        const auto begin = offsets[0].get<std::uint64_t>();
        const auto end = offsets[1].get<std::uint64_t>();
        if (begin > end || end > dataBytes) {
            throw invalid(fmt::format("the data of \"{}\" ({}..{}) lies outside the {} data bytes", key, begin, end,
                                      dataBytes));
        }
        const std::size_t elementSize = safetensorsElementSize(tensor.dtype);
        if (elementSize == 0) {
            throw invalid(fmt::format("\"{}\" has the unknown element type {}", key, tensor.dtype));
        }
        const auto expected = byteCount(tensor.shape, elementSize);
        if (!expected || *expected != end - begin) {
            throw invalid(fmt::format("\"{}\" of type {} and shape {} does not fill its {} bytes", key, tensor.dtype,
                                      shapeText(tensor.shape), end - begin));
        }
        tensor.data = std::span<const std::byte>(data + begin, static_cast<std::size_t>(end - begin));
        impl_->tensors.emplace(key, std::move(tensor));
    }
}

SafetensorsFile::~SafetensorsFile() = default;
SafetensorsFile::SafetensorsFile(SafetensorsFile&&) noexcept = default;
SafetensorsFile& SafetensorsFile::operator=(SafetensorsFile&&) noexcept = default;

const std::map<std::string, SafetensorsTensor>& SafetensorsFile::tensors() const { return impl_->tensors; }
const std::map<std::string, std::string>& SafetensorsFile::metadata() const { return impl_->metadata; }

void writeSafetensors(const fs::path& file, std::span<const SafetensorsEntry> entries,
                      const std::map<std::string, std::string>& metadata) {
    nlohmann::json header = nlohmann::json::object();
    std::set<std::string> names;
    std::uint64_t offset = 0;
    for (const auto& entry : entries) {
        if (entry.name == "__metadata__" || !names.insert(entry.name).second) {
            throw std::invalid_argument(fmt::format("The tensor name \"{}\" is used twice or reserved.", entry.name));
        }
        const auto expected = byteCount(entry.shape, safetensorsElementSize(entry.dtype));
        if (safetensorsElementSize(entry.dtype) == 0 || !expected || *expected != entry.data.size()) {
            throw std::invalid_argument(fmt::format("The tensor \"{}\" of type {} and shape {} has {} bytes.",
                                                    entry.name, entry.dtype, shapeText(entry.shape),
                                                    entry.data.size()));
        }
        header[entry.name] = {{"dtype", entry.dtype}, {"shape", entry.shape}, {"data_offsets", {offset, offset + *expected}}};
        offset += *expected;
    }
    if (!metadata.empty()) {
        header["__metadata__"] = metadata;
    }
    std::string headerText = header.dump();
    // Readers that map the data expect it to start on an 8-byte boundary; spaces pad the JSON.
    headerText.append((8 - headerText.size() % 8) % 8, ' ');
    std::string prefix(8, '\0');
    for (int i = 0; i < 8; ++i) {
        prefix[i] = static_cast<char>((static_cast<std::uint64_t>(headerText.size()) >> (8 * i)) & 0xff);
    }

    std::error_code ec;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), ec);
        if (ec) {
            throw CheckpointError(CheckpointError::Case::unwritableFile, file.parent_path().string(), ec.message());
        }
    }
    const fs::path partial = Platform::Files::partialSibling(file);
    FileDescriptor fd(::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        throw CheckpointError(CheckpointError::Case::unwritableFile, partial.string(), std::strerror(errno));
    }
    int error = 0;
    auto writeAll = [&](const void* bytes, std::size_t count) {
        if (error == 0) {
            error = Platform::writeAll(fd.get(), static_cast<const char*>(bytes), count);
        }
    };
    writeAll(prefix.data(), prefix.size());
    writeAll(headerText.data(), headerText.size());
    for (const auto& entry : entries) {
        writeAll(entry.data.data(), entry.data.size());
    }
    if (error == 0 && ::fsync(fd.get()) != 0) {
        error = errno;
    }
    const int closeError = fd.close();
    if (error == 0) {
        error = closeError;
    }
    if (error == 0) {
        fs::rename(partial, file, ec);
        if (!ec) {
            return;
        }
    }
    const std::string reason = error != 0 ? std::strerror(error) : ec.message();
    fs::remove(partial, ec);
    throw CheckpointError(CheckpointError::Case::unwritableFile, file.string(), reason);
}

}  // namespace QuillmarkCore
