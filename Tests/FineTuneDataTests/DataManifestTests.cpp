/*
 * Tests reading the data manifest from JSON: a valid manifest with every field, and a range of
 * single faults that must each fail the whole read. They also test how part addresses and the host
 * are built from baseURL. Every read goes through a temporary file written atomically and
 * DataManifest::read, so parsing and validation run together. The last test reads the manifest
 * shipped in the source tree. It checks that the parts follow allRoles order, use plain names,
 * have 64-character lowercase hex digests and positive sizes, and that the host ends in .invalid.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <nlohmann/json.hpp>

#include "FineTuneData/DataManifest.hpp"
#include "Platform/Files.hpp"
#include "Platform/Json.hpp"

using namespace FineTuneData;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The baseline that each fault case changes. It holds unknown keys ("comment", "extra"), a size of
// 0 and an unpacked size of 0, and it reads without error, so zero sizes are accepted where
// negative ones are not.
json validManifest() {
    return json::parse(R"({
        "version": 3, "date": "2026-11-09", "baseURL": "https://data.example.org/fine-tune/v3/",
        "comment": "keys nobody knows are ignored",
        "parts": [
            {"role": "pack", "name": "ResourcePack", "file": "pack-v3.orvelindata",
             "sha256": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
             "size": 3000000000, "unpackedSize": 5000000000, "extra": true},
            {"role": "baseCheckpoint", "name": "whisper-base", "file": "checkpoint.orvelindata",
             "sha256": "ffff", "size": 10, "unpackedSize": 0},
            {"role": "baseRuntime", "name": "runtime", "file": "runtime.orvelindata",
             "sha256": "aaaa", "size": 0, "unpackedSize": 7}
        ]
    })");
}

class DataManifestTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The file name carries the process id, so concurrent test processes do not overwrite each
        // other's file.
        file = fs::temp_directory_path() / ("data-manifest-" + std::to_string(::getpid()) + ".json");
    }
    void TearDown() override { fs::remove(file); }

    DataManifest readText(const json& value) {
        Platform::Files::writeAtomically(file, value.dump());
        return DataManifest::read(file);
    }

    fs::path file;
};

TEST_F(DataManifestTest, ReadsEveryFieldAndIgnoresUnknownKeys) {
    const DataManifest manifest = readText(validManifest());
    EXPECT_EQ(manifest.version, 3);
    EXPECT_EQ(manifest.date, "2026-11-09");
    EXPECT_EQ(manifest.baseURL, "https://data.example.org/fine-tune/v3/");
    ASSERT_EQ(manifest.parts.size(), 3u);
    // Aggregate order of Part: role, name, file, sha256, size, unpackedSize.
    const DataManifest::Part expected{DataManifest::Role::pack,
                                      "ResourcePack",
                                      "pack-v3.orvelindata",
                                      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
                                      3'000'000'000,
                                      5'000'000'000};
    EXPECT_EQ(manifest.parts[0], expected);
    EXPECT_EQ(manifest.parts[1].role, DataManifest::Role::baseCheckpoint);
    EXPECT_EQ(manifest.parts[2].role, DataManifest::Role::baseRuntime);

    // Written back with the same keys, it reads as the same manifest.
    EXPECT_EQ(readText(json(manifest)), manifest);
    EXPECT_EQ(DataManifest::allRoles.front(), DataManifest::Role::pack);
    EXPECT_EQ(DataManifest::text(DataManifest::Role::baseCheckpoint), "baseCheckpoint");
}

TEST_F(DataManifestTest, AnyFaultFailsTheWholeManifest) {
    struct Case {
        const char* name;
        json::json_pointer pointer;
        json value;  // null: remove the key
    };
    const Case cases[] = {
        {"a part without unpackedSize", json::json_pointer("/parts/1/unpackedSize"), nullptr},
        {"an unknown role", json::json_pointer("/parts/2/role"), "baseModel"},
        {"a role in another case", json::json_pointer("/parts/0/role"), "Pack"},
        {"no baseURL", json::json_pointer("/baseURL"), nullptr},
        {"a fractional version", json::json_pointer("/version"), 1.5},
        {"a size as text", json::json_pointer("/parts/0/size"), "3000000000"},
        {"a negative size", json::json_pointer("/parts/0/size"), -1},
        {"a negative unpacked size", json::json_pointer("/parts/0/unpackedSize"), -5},
        {"parts not a list", json::json_pointer("/parts"), json::object()},
        {"a name leaving the store", json::json_pointer("/parts/0/name"), "../../Documents"},
        {"a name with a folder", json::json_pointer("/parts/0/name"), "a/b"},
        {"a name of two dots", json::json_pointer("/parts/0/name"), ".."},
        {"an empty name", json::json_pointer("/parts/0/name"), ""},
        {"a file leaving the downloads", json::json_pointer("/parts/1/file"), "../../.bashrc"},
        {"an absolute file", json::json_pointer("/parts/1/file"), "/etc/passwd"},
        {"a digest with a slash", json::json_pointer("/parts/1/sha256"), "ab/../../x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json broken = validManifest();
        // A null value means removal: the parent pointer selects the object or array, and back()
        // is the key erased from it.
        if (c.value.is_null()) {
            broken[c.pointer.parent_pointer()].erase(c.pointer.back());
        } else {
            broken[c.pointer] = c.value;
        }
        // Every single fault throws JsonError, including names and files that would reach outside
        // the store and a digest holding a slash.
        EXPECT_THROW(readText(broken), Platform::JsonError);
    }
    // A top-level array is refused as JSON, while a file that does not exist throws FileError
    // instead.
    EXPECT_THROW(readText(json::array()), Platform::JsonError);
    EXPECT_THROW(DataManifest::read(file.string() + ".missing"), Platform::FileError);
}

TEST(DataManifestUrl, AppendsTheFileBelowTheBaseAddress) {
    struct Case {
        const char* base;
        const char* file;
        std::optional<std::string> url;
    };
    // A base with or without a trailing slash gets exactly one slash before the file. The file is
    // percent-encoded in lowercase hex, byte by byte for UTF-8, including '%', '#' and '?'. http
    // and https bases are accepted here; an empty base, text that is not an address, and file and
    // ftp bases give no address.
    const Case cases[] = {
        {"https://data.example.org/v3/", "pack.orvelindata", "https://data.example.org/v3/pack.orvelindata"},
        {"https://data.example.org/v3", "pack.orvelindata", "https://data.example.org/v3/pack.orvelindata"},
        {"https://data.example.org", "pack.orvelindata", "https://data.example.org/pack.orvelindata"},
        {"http://127.0.0.1:8080/a/b/", "c d.orvelindata", "http://127.0.0.1:8080/a/b/c%20d.orvelindata"},
        {"https://data.example.org/v3/", "50%.orvelindata", "https://data.example.org/v3/50%25.orvelindata"},
        {"https://data.example.org/v3/", "данные#1?.bin",
         "https://data.example.org/v3/%d0%b4%d0%b0%d0%bd%d0%bd%d1%8b%d0%b5%231%3f.bin"},
        {"", "pack.orvelindata", std::nullopt},
        {"not a url", "pack.orvelindata", std::nullopt},
        {"file:///etc/", "passwd", std::nullopt},
        {"ftp://data.example.org/", "pack.orvelindata", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " + " + c.file);
        DataManifest manifest;
        manifest.baseURL = c.base;
        DataManifest::Part part;
        part.file = c.file;
        EXPECT_EQ(manifest.url(part), c.url);
    }
}

TEST(DataManifestUrl, TheHostComesFromTheBaseAddress) {
    // The host is taken without its port, and bases that give no address also give no host.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"https://data.example.org/v3/", "data.example.org"},
        {"http://127.0.0.1:8080/a/b", "127.0.0.1"},
        {"", std::nullopt},
        {"file:///etc/", std::nullopt},
    };
    for (const auto& [base, host] : cases) {
        SCOPED_TRACE(base);
        DataManifest manifest;
        manifest.baseURL = base;
        EXPECT_EQ(manifest.host(), host);
    }
}

TEST(ShippedDataManifest, NamesEveryRoleWithPlainNamesAndFullDigests) {
    // ORVELIN_SOURCE_DIR comes from the build, so this test reads the manifest file that ships
    // with the app.
    const DataManifest manifest = DataManifest::read(fs::path(ORVELIN_SOURCE_DIR) / "Resources" / "FineTuneData.json");
    ASSERT_EQ(manifest.parts.size(), DataManifest::allRoles.size());
    // There is one part for each role, listed in allRoles order.
    for (std::size_t i = 0; i < manifest.parts.size(); ++i) {
        const DataManifest::Part& part = manifest.parts[i];
        SCOPED_TRACE(part.file);
        EXPECT_EQ(part.role, DataManifest::allRoles[i]);
        EXPECT_TRUE(DataManifest::isPlainFileName(part.name));
        EXPECT_TRUE(DataManifest::isPlainFileName(part.file));
        // The name must have no folder component, so it is its own filename.
        EXPECT_EQ(fs::path(part.name).filename().string(), part.name);
        EXPECT_EQ(fs::path(part.file).extension(), ".orvelindata");
        EXPECT_EQ(part.sha256.size(), 64u);
        EXPECT_TRUE(std::all_of(part.sha256.begin(), part.sha256.end(),
                                [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }))
            << part.sha256;
        EXPECT_GT(part.size, 0);
        EXPECT_GT(part.unpackedSize, 0);
        EXPECT_TRUE(manifest.url(part));
    }
    // Until a real data server exists the address must not reach anyone's host.
    ASSERT_TRUE(manifest.host());
    EXPECT_TRUE(manifest.host()->ends_with(".invalid")) << *manifest.host();
}

}  // namespace
