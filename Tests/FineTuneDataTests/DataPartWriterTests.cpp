// The part files the data tool makes are what the data store installs.
#include "MakeDataParts/DataPartWriter.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "DataPartFixtures.hpp"
#include "FineTuneData/DataStore.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"

using FineTuneDataTesting::writeFile;
namespace fs = std::filesystem;

namespace {

TEST(DataPartWriter, WritesTheSameBytesForTheSameFolderAndTheStoreInstallsThem) {
    // The process id in the name keeps concurrent runs from sharing or removing each other's
    // sandbox.
    const fs::path sandbox = fs::temp_directory_path() / ("data-part-writer-" + std::to_string(::getpid()));
    fs::remove_all(sandbox);
    const fs::path content = sandbox / "checkpoint";
    writeFile(content / "model.safetensors", std::string(100'000, 'w'));
    writeFile(content / "tokenizer.json", "{}");
    fs::create_directories(content / "empty");
    writeFile(content / "nested" / "deeper" / "config.json", "{\"d_model\": 1280}");

    const auto first = MakeDataParts::writeDataPart(content, sandbox / "first.orvelindata");
    // Aging one file by 48 hours between the two writes means equal digests can only come from
    // content and layout, not timestamps.
    fs::last_write_time(content / "tokenizer.json", fs::file_time_type::clock::now() - std::chrono::hours(48));
    const auto second = MakeDataParts::writeDataPart(content, sandbox / "second.orvelindata");
    EXPECT_EQ(first.sha256, Platform::Sha256::hexOfFile(sandbox / "first.orvelindata"));
    EXPECT_EQ(first.sha256, second.sha256) << "times of the files do not reach the archive";
    EXPECT_EQ(first.size, static_cast<std::int64_t>(fs::file_size(sandbox / "first.orvelindata")));
    // Each folder (empty, nested, nested/deeper) takes one 4096-byte block; the 100,000-byte model
    // takes ceil(100000/4096) = 25 blocks; each small JSON file takes one, so 30 blocks = 122,880
    // bytes.
    EXPECT_EQ(first.unpackedSize, (3 + 25 + 1 + 1) * 4096) << "three folders and three files in whole blocks";

    const FineTuneData::DataStore store(sandbox / "Data");
    const FineTuneData::DataManifest::Part part{FineTuneData::DataManifest::Role::baseCheckpoint, "base-checkpoint",
                                                "first.orvelindata", first.sha256, first.size, first.unpackedSize};
    // Passing false asks the store to compute the archive's digest itself rather than take it as
    // already verified.
    store.install(sandbox / "first.orvelindata", part, false);
    EXPECT_EQ(Platform::Files::read(store.contents(part) / "model.safetensors"), std::string(100'000, 'w'));
    EXPECT_EQ(Platform::Files::read(store.contents(part) / "nested" / "deeper" / "config.json"), "{\"d_model\": 1280}");
    EXPECT_TRUE(fs::is_directory(store.contents(part) / "empty"));

    // The link is added only after the earlier archives are written, so it affects only the third
    // write, which must refuse the folder.
    fs::create_symlink("/etc", content / "link");
    EXPECT_THROW(MakeDataParts::writeDataPart(content, sandbox / "third.orvelindata"), std::runtime_error);
    fs::remove_all(sandbox);
}

}  // namespace
