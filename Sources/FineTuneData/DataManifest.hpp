// The data manifest: the list of downloadable resource data parts (resource pack, base checkpoint,
// base runtime) that ships with the application as "FineTuneData.json". Each part names its archive
// on the data endpoint, the SHA-256 the installation checks and the sizes the download and the
// free-space estimate use. The system only reads manifests.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace FineTuneData {

struct DataManifest {
    // What a part holds. The JSON form and the start of the part's folder name in the store is the
    // case name.
    enum class Role { pack, baseCheckpoint, baseRuntime };
    // Every role in declaration order.
    static constexpr std::array<Role, 3> allRoles = {Role::pack, Role::baseCheckpoint, Role::baseRuntime};
    static std::string_view text(Role role);
    // The role named by the text, no value for any other text.
    static std::optional<Role> role(std::string_view text);

    struct Part {
        Role role = Role::pack;
        std::string name;    // folder inside the store that holds the unpacked content
        std::string file;    // archive file name below baseURL; also names the partial download
        std::string sha256;  // 64 lowercase hex digits, compared as exact text
        std::int64_t size = 0;
        std::int64_t unpackedSize = 0;  // only used for the free-space estimate
        bool operator==(const Part&) const = default;
    };

    std::int64_t version = 0;
    std::string date;
    std::string baseURL;
    std::vector<Part> parts;
    bool operator==(const DataManifest&) const = default;

    // Reads and decodes a manifest file; blocks. Throws Platform::FileError when it cannot be read
    // and Platform::JsonError when it is not a manifest: a required key missing or of the wrong
    // type, an unknown role, a negative size, a `name` or `file` that is not one plain file name
    // (empty, ".", "..", or containing "/" or NUL) or a `sha256` holding "/" or NUL, so no
    // manifest can steer a path out of the data store. Keys the manifest does not define are ignored.
    static DataManifest read(const std::filesystem::path& file);

    // The address of the part's archive: `baseURL` with `file` appended as a path component
    // (exactly one "/" between them, characters a URL path cannot hold percent-encoded). No value
    // when `baseURL` is not an absolute http or https URL; such a part cannot be downloaded.
    std::optional<std::string> url(const Part& part) const;

    // The host name of `baseURL` ("data.example.org"); no value when `baseURL` is not an absolute
    // http or https URL.
    std::optional<std::string> host() const;

    // True for a text that can stand as one file name inside a folder: not empty, not "." or "..",
    // no "/" and no NUL.
    static bool isPlainFileName(std::string_view text);
};

void to_json(nlohmann::json& json, DataManifest::Role role);
void from_json(const nlohmann::json& json, DataManifest::Role& role);
void to_json(nlohmann::json& json, const DataManifest::Part& part);
void from_json(const nlohmann::json& json, DataManifest::Part& part);
void to_json(nlohmann::json& json, const DataManifest& manifest);
void from_json(const nlohmann::json& json, DataManifest& manifest);

}  // namespace FineTuneData
