// SHA-256 digests (OpenSSL), as lowercase hexadecimal text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace Platform {

class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(Sha256&&) noexcept;
    Sha256& operator=(Sha256&&) noexcept;

    void update(std::string_view bytes);
    // The digest of everything given so far, as 64 lowercase hex digits. Ends the hashing.
    std::string finalHex();

    static std::string hex(std::string_view bytes);
    // Reads the file in chunks; throws FileError when it cannot be read.
    static std::string hexOfFile(const std::filesystem::path& path);
    // Digest of `length` bytes starting at byte `offset` of the file (fewer at its end).
    static std::string hexOfFileRange(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length);

private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace Platform
