/*
 * Computes SHA-256 digests through OpenSSL's EVP interface and writes them as lowercase hex. Each
 * Sha256 owns one EVP context behind a pointer to Context, which the constructor creates and
 * initialises. update feeds bytes and finalHex finishes the digest, so calls must come in that
 * order, with nothing fed after finalHex. The static helpers build a new object per call, and the
 * file helpers stream the bytes through a 64 KiB buffer.
 */
#include "Platform/Sha256.hpp"

#include "Platform/Files.hpp"

#include <fmt/format.h>
#include <fmt/std.h>
#include <openssl/evp.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace Platform {

// Keeps the OpenSSL context out of the header; Free releases it when the owning Sha256 is
// destroyed.
struct Sha256::Context {
    struct Free {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> ctx{EVP_MD_CTX_new()};
};

Sha256::Sha256() : context_(std::make_unique<Context>()) {
    // EVP_MD_CTX_new can return null, so a missing context and a failed initialisation both throw.
    if (!context_->ctx || EVP_DigestInit_ex(context_->ctx.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("Could not start a SHA-256 digest.");
    }
}

Sha256::~Sha256() = default;
// A moved-from Sha256 has no Context, so it must only be assigned to or destroyed.
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::update(std::string_view bytes) {
    if (EVP_DigestUpdate(context_->ctx.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("Could not update a SHA-256 digest.");
    }
}

std::string Sha256::finalHex() {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context_->ctx.get(), digest.data(), &length) != 1) {
        throw std::runtime_error("Could not finish a SHA-256 digest.");
    }
    std::string out;
    // Two hex digits per digest byte: the 32 bytes of SHA-256 give 64 characters.
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += fmt::format("{:02x}", digest[i]);
    }
    return out;
}

std::string Sha256::hex(std::string_view bytes) {
    Sha256 sha;
    sha.update(bytes);
    return sha.finalHex();
}

std::string Sha256::hexOfFileRange(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw FileError(fmt::format("Could not open the file {} for reading: {}", path, std::strerror(errno)));
    }
    in.seekg(static_cast<std::streamoff>(offset));
    Sha256 sha;
    std::array<char, 1 << 16> buffer{};
    // Reads at most one buffer per pass. A short read at the end of the file sets eof and ends the
    // loop, so a range reaching past the end hashes only the bytes that exist.
    while (length > 0 && in) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(length, buffer.size()));
        in.read(buffer.data(), want);
        const std::streamsize got = in.gcount();
        if (got <= 0) {
            break;
        }
        sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        length -= static_cast<std::uint64_t>(got);
    }
    // Only a hard read error throws; reaching the end early is not an error.
    if (in.bad()) {
        throw FileError(fmt::format("Could not read the file {}.", path));
    }
    return sha.finalHex();
}

std::string Sha256::hexOfFile(const std::filesystem::path& path) {
    // UINT64_MAX as the length means reading until the end of the file.
    return hexOfFileRange(path, 0, UINT64_MAX);
}

}  // namespace Platform
