// A manifest, its parts served by a local server, downloaded with resumption and installed into a
// store, the way the data installer strings the pieces together.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>

#include "DataPartFixtures.hpp"
#include "FineTuneData/DataManifest.hpp"
#include "FineTuneData/DataStore.hpp"
#include "FineTuneData/RangeDownload.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"
#include "RangeHttpServer.hpp"

using namespace FineTuneData;
using FineTuneDataTesting::HttpReply;
using FineTuneDataTesting::HttpRequest;
using FineTuneDataTesting::RangeHttpServer;
namespace fs = std::filesystem;

namespace {

// Strings DataStore and RangeDownload together by hand, the way the installer does: fetch each
// missing part with resumption, install it, then delete its partial file.
class DataPartDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Each test gets a sandbox named from the process id and test name, cleared before use.
        sandbox = fs::temp_directory_path() / ("data-part-download-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(sandbox);
        // Retries wait no real time.
        options.wait = [](std::chrono::milliseconds, std::stop_token) {};
        parts.emplace(sandbox / "served");
        // The served bytes are copied into the fixture's own map, so handlers can look files up by
        // name.
        served = parts->served;
    }
    void TearDown() override { fs::remove_all(sandbox); }

    DataManifest writeManifest(const std::string& baseURL) { return parts->manifest(baseURL); }

    // Downloads and installs every missing part, deleting each partial file after its installation.
    void downloadMissing(const DataManifest& manifest, const DataStore& store) {
        // The missing list is computed once before the loop, so a part installed during the loop
        // does not change the iteration.
        for (const auto& part : store.missing(manifest)) {
            const auto url = manifest.url(part);
            ASSERT_TRUE(url);
            RangeDownload::fetch(*url, store.download(part), part.size, 6, nullptr, {}, options);
            // Installing reads the partial file and leaves it in place, so it is removed
            // explicitly afterwards.
            store.install(store.download(part), part, false);
            fs::remove(store.download(part));
        }
    }

    fs::path sandbox;
    std::optional<FineTuneDataTesting::DataPartFixtures> parts;
    std::map<std::string, std::string> served;
    RangeDownload::Options options;
};

TEST_F(DataPartDownloadTest, PartsDownloadResumeAndInstall) {
    std::atomic<int> requests = 0;
    RangeHttpServer server([&](const HttpRequest& r) {
        const std::string file = r.target.substr(r.target.rfind('/') + 1);
        HttpReply reply = RangeHttpServer::serve(served.at(file), r);
        // Only the first reply breaks off, so the pack needs exactly one resumed request.
        if (requests++ == 0) {
            reply.dropAfter = reply.body.size() / 2;  // the first transfer breaks off halfway
        }
        return reply;
    });
    const DataManifest manifest = writeManifest(server.url("data/v1"));
    const DataStore store(sandbox / "Data");
    ASSERT_EQ(store.missing(manifest).size(), 3u);

    downloadMissing(manifest, store);

    EXPECT_TRUE(store.missing(manifest).empty());
    // Four requests: the pack twice (dropped, then resumed), then the checkpoint and the runtime.
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(server.requests()[0].target, "/data/v1/pack.orvelindata");
    EXPECT_EQ(server.requests()[1].range, "bytes=" + std::to_string(served.at("pack.orvelindata").size() / 2) + "-");
    EXPECT_EQ(Platform::Files::read(store.contents(manifest.parts[0]) / "mix.jsonl"), std::string(200'000, 'm'));
    EXPECT_EQ(Platform::Files::read(store.contents(manifest.parts[2]) / "AudioEncoder.mlmodelc" / "model.mil"),
              "program");
    // removeUnused keeps every part of the current manifest, so nothing becomes missing and no
    // older data remains.
    store.removeUnused(manifest);
    EXPECT_TRUE(store.missing(manifest).empty());
    EXPECT_FALSE(store.hasOlderData(manifest));
}

TEST_F(DataPartDownloadTest, ADamagedDownloadIsNeverInstalled) {
    RangeHttpServer server([&](const HttpRequest& r) {
        const std::string file = r.target.substr(r.target.rfind('/') + 1);
        std::string bytes = served.at(file);
        // One bit flipped in the middle of each file leaves its length intact, so the fetch itself
        // succeeds.
        bytes[bytes.size() / 2] ^= 0x01;
        return RangeHttpServer::serve(bytes, r);
    });
    const DataManifest manifest = writeManifest(server.url(""));
    const DataStore store(sandbox / "Data");
    const auto& part = manifest.parts[1];
    // The fetch does not check the digest; only install() does.
    RangeDownload::fetch(*manifest.url(part), store.download(part), part.size, 6, nullptr, {}, options);
    try {
        store.install(store.download(part), part, false);
        ADD_FAILURE() << "installed";
    } catch (const DataStore::Problem& problem) {
        // The checksum problem names the partial file, checkpoint.orvelindata.part, rather than
        // the part.
        EXPECT_EQ(problem, DataStore::Problem::checksum("checkpoint.orvelindata.part"));
    }
    EXPECT_EQ(store.missing(manifest).size(), 3u);
    std::vector<std::string> entries;
    for (const auto& entry : fs::directory_iterator(store.root)) {
        entries.push_back(entry.path().filename().string());
    }
    // After the refused install the store root holds only the downloads folder and no part folder.
    EXPECT_EQ(entries, std::vector<std::string>{".downloads"});
}

}  // namespace
