// The data installer against a real HTTP server on 127.0.0.1, with the test as its owner thread.
#include "FineTuneData/DataInstaller.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <new>
#include <optional>
#include <ostream>

#include "DataPartFixtures.hpp"
#include "ManualExecutor.hpp"
#include "Platform/Files.hpp"
#include "RangeHttpServer.hpp"

namespace FineTuneData {

// Google Test finds this PrintTo through argument-dependent lookup in FineTuneData, so a failed
// comparison of states prints the case name, followed by the text in parentheses when the text is
// non-empty, for example failed(...). The names array is indexed by the integer value of
// state.which, so its order must match the enumerators' order; an added case needs an added name.
void PrintTo(const DataInstaller::State& state, std::ostream* out) {
    const char* cases[] = {"idle", "downloading", "installing", "failed"};
    *out << cases[static_cast<int>(state.which)] << (state.text.empty() ? "" : "(" + state.text + ")");
}

}  // namespace FineTuneData

using namespace FineTuneData;
using FineTuneDataTesting::DataPartFixtures;
using FineTuneDataTesting::entryNames;
using FineTuneDataTesting::HttpReply;
using FineTuneDataTesting::HttpRequest;
using FineTuneDataTesting::ManualExecutor;
using FineTuneDataTesting::RangeHttpServer;
using FineTuneDataTesting::writeFile;
using State = DataInstaller::State;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Keeps what follows the last '/' of the target, so "/v1/pack.orvelindata" gives
// "pack.orvelindata", the key into the served fixture bytes. A target with no '/' is kept whole,
// because npos + 1 wraps to 0.
std::string fileOf(const HttpRequest& request) { return request.target.substr(request.target.rfind('/') + 1); }

class DataInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so runs in other processes and
        // other tests of this fixture never share a sandbox. remove_all then clears whatever an
        // earlier run left behind.
        sandbox = fs::temp_directory_path() / ("data-installer-" + std::to_string(::getpid()) + "-" +
                                               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(sandbox);
        parts.emplace(sandbox / "served");
        dataFolder = sandbox / "Data";
    }
    void TearDown() override {
        // The installer is reset before remove_all, so its use of the data folder ends before that
        // folder is deleted.
        installer.reset();
        fs::remove_all(sandbox);
    }

    // An installer over the fixture parts below `baseURL`, recording what it shows.
    DataInstaller& make(const std::string& baseURL, std::optional<std::int64_t> freeSpace = std::nullopt) {
        // Builds the manifest from the fixture parts, with each part's address below baseURL.
        return make(parts->manifest(baseURL), freeSpace);
    }

    DataInstaller& make(DataManifest manifest, std::optional<std::int64_t> freeSpace = std::nullopt) {
        // Callbacks are posted to the owner executor, so they run only while the test pumps owner.
        // The clock reads the fixture's now, and free space reports the given value, or nullopt by
        // default. A 2 ms progress interval lets the downloaded count change often.
        DataInstaller::Options options;
        options.post = owner.executor();
        options.now = [this] { return now; };
        options.freeSpace = [freeSpace] { return freeSpace; };
        options.progressInterval = 2ms;
        options.download.silenceTimeout = 5s;
        // The wait between retries returns at once, so a resumed transfer costs no real time.
        options.download.wait = [](std::chrono::milliseconds, std::stop_token) {};
        options.log = [this](const std::string& line) { logged.push_back(line); };
        // emplace destroys any installer made earlier in the test before building the new one.
        installer.emplace(std::move(manifest), DataStore(dataFolder), options);
        installer->onInstalled = [this] { ++installedCalls; };
        // Only state and downloaded changes are recorded, in the order the owner thread delivers
        // them. The tests compare these lists with expected sequences.
        installer->onChange = [this](DataInstaller::Field field) {
            if (field == DataInstaller::Field::state) {
                states.push_back(installer->state());
            } else if (field == DataInstaller::Field::downloaded) {
                shown.push_back(installer->downloaded());
            }
        };
        return *installer;
    }

    // Lets the owner thread run until the job has ended.
    void runJob() {
        // ASSERT_TRUE returns only from runJob, not from the calling test, so a test goes on
        // checking after a job that did not end; the failure is still recorded.
        ASSERT_TRUE(owner.runUntil([this] { return !installer->hasTask(); })) << "the job did not end";
    }

    // at() throws std::out_of_range for an index past the manifest's parts. In these tests index 0
    // is served as pack.orvelindata, 1 as checkpoint.orvelindata and 2 as runtime.orvelindata.
    const DataManifest::Part& part(int index) const { return installer->manifest()->parts.at(index); }

    fs::path sandbox;
    fs::path dataFolder;
    std::optional<DataPartFixtures> parts;
    ManualExecutor owner;
    // The clock starts at 1000 s, so moving it back 120 s in the remaining-time cases keeps it
    // above zero.
    std::chrono::steady_clock::time_point now{1000s};
    std::optional<DataInstaller> installer;
    std::vector<State> states;
    std::vector<std::int64_t> shown;
    std::vector<std::string> logged;
    int installedCalls = 0;
};

TEST_F(DataInstallerTest, DownloadsTheMissingPartsThroughADroppedConnection) {
    // The counter is atomic because the handler may run on the server's thread while the test
    // thread reads results.
    std::atomic<int> served = 0;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(parts->served.at(fileOf(r)), r);
        // Only the first reply is cut off halfway, so the second request has to resume the same
        // file with a Range header.
        if (served++ == 0) {
            reply.dropAfter = reply.body.size() / 2;
        }
        return reply;
    });
    DataInstaller& data = make(server.url("v1"));
    // The runtime is installed already; a user's own files and data of an older data set lie beside it.
    data.store().install(parts->folder / "runtime.orvelindata", part(2), false);
    writeFile(dataFolder / "README.txt", "a user's notes");
    writeFile(dataFolder / ".downloads" / "notes.txt", "a user's notes");
    fs::create_directories(dataFolder / "pack-0123456789ab" / "ResourcePack");
    data.refresh();
    const std::int64_t twoParts = part(0).size + part(1).size;
    EXPECT_EQ(data.total(), twoParts);
    EXPECT_TRUE(data.hasSomeParts());
    EXPECT_TRUE(data.isUpdate());
    EXPECT_FALSE(data.isComplete());

    data.download();
    EXPECT_TRUE(data.hasTask());
    // started() holds the bytes present when the download began, 0 here, and the fixture's clock
    // at that moment.
    EXPECT_EQ(data.started(), (DataInstaller::Started{0, now}));
    runJob();

    // Each missing part gives a downloading state and then an installing state that carries the
    // part's display name. A final downloading state comes before idle. The dropped connection
    // adds no state of its own, because the resumption happens inside the first part's download.
    const std::vector<State> expected = {
        State::downloading(), State::installing("записи для проверки"),
        State::downloading(), State::installing("исходная модель"),
        State::downloading(), State::idle(),
    };
    EXPECT_EQ(states, expected);
    EXPECT_EQ(installedCalls, 1);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].target, "/v1/pack.orvelindata");
    // The resumed request starts at half of part 0's size, the same point where dropAfter cut the
    // first reply. This holds because the served body is as long as the part's size.
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(part(0).size / 2) + "-");
    EXPECT_EQ(requests[2].target, "/v1/checkpoint.orvelindata");
    // Every shown count stays between 0 and the two parts' sum, so the bytes received before the
    // drop are not counted again after the resumption.
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [&](std::int64_t b) { return b >= 0 && b <= twoParts; }));
    // After a complete install both counts return to 0, and the data no longer counts as an
    // update.
    EXPECT_EQ(data.downloaded(), 0);
    EXPECT_EQ(data.total(), 0);
    EXPECT_TRUE(data.isComplete());
    EXPECT_FALSE(data.isUpdate());

    const FineTuneResources resources = data.resources();
    EXPECT_EQ(resources.folder, dataFolder);
    EXPECT_EQ(resources.pack, data.store().contents(part(0)));
    EXPECT_EQ(resources.baseCheckpoint, data.store().contents(part(1)));
    EXPECT_EQ(resources.baseRuntime, data.store().contents(part(2)));
    EXPECT_EQ(Platform::Files::read(resources.pack / "mix.jsonl"), std::string(200'000, 'm'));

    // No partial file is left; the older data set is gone; what the user put there stays.
    EXPECT_EQ(entryNames(dataFolder / ".downloads"), std::vector<std::string>{"notes.txt"});
    // The folder named pack-0123456789ab is gone, while README.txt and the user's file in
    // .downloads remain beside the three installed part folders.
    EXPECT_EQ(entryNames(dataFolder), (std::vector<std::string>{".downloads", "README.txt",
                                                           data.store().folder(part(1)).filename().string(),
                                                           data.store().folder(part(2)).filename().string(),
                                                           data.store().folder(part(0)).filename().string()}));

    // With nothing missing a download ends at once and still reports the installation.
    states.clear();
    // Nothing is missing, so this job makes no request, yet it passes through downloading and
    // calls onInstalled a second time.
    data.download();
    runJob();
    EXPECT_EQ(states, (std::vector<State>{State::downloading(), State::idle()}));
    EXPECT_EQ(installedCalls, 2);
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(DataInstallerTest, TooLittleSpaceStartsNothing) {
    RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serve(parts->served.at(fileOf(r)), r); });
    // Free space is reported as 1,000,000 bytes, which is less than the manifest needs, so
    // download() refuses before any job starts.
    DataInstaller& data = make(server.url(""), 1'000'000);
    const std::int64_t needed = data.store().neededSpace(*data.manifest());

    data.download();

    // Both sizes, the needed amount and 1,000,000 bytes, print as 0,0 in gigabytes with a decimal
    // comma.
    EXPECT_EQ(data.state(), State::failed(DataStore::Problem::noSpace(needed, 1'000'000).what()));
    EXPECT_EQ(data.state().text, "Не хватает места на диске: нужно 0,0 ГБ, свободно 0,0 ГБ.");
    EXPECT_FALSE(data.hasTask());
    // Pumping the owner after the refusal shows that nothing was posted that would reach the
    // server.
    owner.runPending();
    EXPECT_TRUE(server.requests().empty());
    // A refused download does not even create the downloads folder.
    EXPECT_FALSE(fs::exists(dataFolder / ".downloads"));
}

TEST_F(DataInstallerTest, AChecksumMismatchNamesThePartAndDropsItsPartialFile) {
    RangeHttpServer server([&](const HttpRequest& r) {
        std::string bytes = parts->served.at(fileOf(r));
        // Every served file has one bit flipped in its middle byte, so the first part fails its
        // checksum after a full transfer.
        bytes[bytes.size() / 2] ^= 0x01;
        return RangeHttpServer::serve(bytes, r);
    });
    DataInstaller& data = make(server.url(""));

    data.download();
    runJob();

    // The failure text names the first part by its display name, not by its file name.
    EXPECT_EQ(data.state(), State::failed("Файл «записи для проверки» загрузился с ошибкой (контрольная сумма не "
                                          "совпала). Загрузите его ещё раз."));
    EXPECT_EQ(installedCalls, 0);
    // The job stops at the first failure: all three parts are still missing and only one request
    // was made.
    EXPECT_EQ(data.missing().size(), 3u);
    EXPECT_EQ(server.requests().size(), 1u);
    // The damaged partial file is deleted, leaving .downloads empty and nothing unpacked beside
    // it.
    EXPECT_TRUE(entryNames(dataFolder / ".downloads").empty());
    EXPECT_EQ(entryNames(dataFolder), std::vector<std::string>{".downloads"});
    EXPECT_EQ(data.downloaded(), 0);
}

TEST_F(DataInstallerTest, AStoppedDownloadIsResumedByTheNextOne) {
    const std::size_t delivered = parts->served.at("pack.orvelindata").size() / 2;
    std::atomic<bool> stall = true;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(parts->served.at(fileOf(r)), r);
        if (stall) {
            // While stall is set, each reply stops sending after half of the pack, which keeps the
            // job inside the first part's download until stop() is called.
            reply.stallAfter = delivered;
        }
        return reply;
    });
    DataInstaller& data = make(server.url(""));
    data.download();
    // The owner is pumped until the shown count equals the delivered half, which proves those
    // bytes reached the partial file.
    ASSERT_TRUE(owner.runUntil([&] { return data.downloaded() == static_cast<std::int64_t>(delivered); }));

    // Neither a second download nor an installation starts while this one runs.
    data.download();
    // A second download() and an install() made during a running job change nothing, and the state
    // stays downloading.
    data.install({parts->folder / "runtime.orvelindata"});
    EXPECT_EQ(data.state(), State::downloading());
    data.stop();
    runJob();

    EXPECT_EQ(data.state(), State::idle());
    EXPECT_EQ(installedCalls, 0);
    // A stop ends in idle with no log line, unlike a failure.
    EXPECT_TRUE(logged.empty()) << "a stop is no failure";
    // The partial file is kept at exactly the delivered size, so the next download can resume from
    // it.
    EXPECT_EQ(fs::file_size(data.store().download(part(0))), delivered);
    EXPECT_EQ(data.downloaded(), static_cast<std::int64_t>(delivered));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_FALSE(data.isComplete());

    stall = false;
    shown.clear();
    // The clock moves on so that started() can be seen to take the new start time.
    now += 10s;
    data.download();
    // The resumed download starts with the delivered bytes already counted.
    EXPECT_EQ(data.started(), (DataInstaller::Started{static_cast<std::int64_t>(delivered), now}));
    runJob();

    EXPECT_EQ(data.state(), State::idle());
    EXPECT_EQ(installedCalls, 1);
    EXPECT_TRUE(data.isComplete());
    const auto requests = server.requests();
    // Four requests: the stalled one, the pack resumed from the delivered offset, then the
    // checkpoint and the runtime.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].range, "bytes=" + std::to_string(delivered) + "-");
    // The bytes held before the resumption are counted once.
    const std::int64_t all = part(0).size + part(1).size + part(2).size;
    EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [&](std::int64_t b) { return b <= all; }));
}

TEST_F(DataInstallerTest, InstallsChosenFilesUntilOneIsNotData) {
    // The .invalid host is never contacted, because install() works only from local files.
    DataInstaller& data = make("https://data.invalid/v1");
    writeFile(sandbox / "chosen" / "notes.bin", "not a data part");

    // The middle file is not a data part, so the job fails on it and the checkpoint after it is
    // never tried.
    data.install({parts->folder / "pack.orvelindata", sandbox / "chosen" / "notes.bin",
                  parts->folder / "checkpoint.orvelindata"});
    runJob();

    // Each chosen file is shown first by its file name, then by the display name of the part it
    // holds. notes.bin fails before any part is named.
    const std::vector<State> expected = {
        State::installing("pack.orvelindata"),
        State::installing("записи для проверки"),
        State::installing("notes.bin"),
        State::failed("Файл «notes.bin» — не данные для этой версии приложения."),
    };
    EXPECT_EQ(states, expected);
    // The pack installed before the failure stays installed, while the checkpoint listed after
    // notes.bin does not.
    EXPECT_TRUE(data.store().isInstalled(part(0)));
    EXPECT_FALSE(data.store().isInstalled(part(1)));
    EXPECT_EQ(installedCalls, 0);
    EXPECT_TRUE(fs::exists(parts->folder / "pack.orvelindata")) << "a chosen file stays where it is";

    // An installed part's file is named and skipped; the last missing part finishes the data.
    states.clear();
    // The pack is already installed, so it shows only its file name and no display name, then it
    // is skipped.
    data.install({parts->folder / "pack.orvelindata", parts->folder / "checkpoint.orvelindata",
                  parts->folder / "runtime.orvelindata"});
    runJob();
    EXPECT_EQ(states, (std::vector<State>{State::installing("pack.orvelindata"),
                                          State::installing("checkpoint.orvelindata"),
                                          State::installing("исходная модель"),
                                          State::installing("runtime.orvelindata"),
                                          State::installing("модель для проверки"), State::idle()}));
    EXPECT_EQ(installedCalls, 1);
    EXPECT_TRUE(data.isComplete());

    // Nothing chosen and nothing missing: the data is reported installed again.
    data.install({});
    runJob();
    EXPECT_EQ(installedCalls, 2);
}

TEST_F(DataInstallerTest, RemainingTimeNeedsTwentyMillionBytesAndAPositiveRate) {
    DataManifest manifest = parts->manifest("https://data.invalid/v1");
    // Raising part 1 to 4,000,000,000 bytes makes the total large enough for every case below,
    // including the one that exceeds it.
    manifest.parts[1].size = 4'000'000'000;
    DataInstaller& data = make(manifest);
    const auto total = static_cast<double>(data.total());
    ASSERT_GT(total, 4e9);
    struct Case {
        const char* name;
        std::int64_t downloaded;
        std::chrono::seconds clockMove;  // after the snapshot, which dates the start 120 s back
        bool installing;
        std::optional<double> remaining;
    };
    // The snapshot's rate: 1,234,000,000 bytes over the 120 s the snapshot dates back, about
    // 10,283,333 bytes a second.
    const double rate = 1'234'000'000.0 / 120.0;
    // The remaining time is (total − downloaded) / (downloaded / elapsed). At exactly 20,000,000
    // bytes there is none, and one byte more gives one. Moving the clock 120 s doubles the elapsed
    // time and halves the rate. Moving it back 120 s leaves zero elapsed and no value. Installing
    // gives no value, and a count past the total gives 0.
    const Case cases[] = {
        {"exactly 20,000,000 bytes", 20'000'000, 0s, false, std::nullopt},
        {"one byte more", 20'000'001, 0s, false, (total - 20'000'001) / (20'000'001 / 120.0)},
        {"the snapshot's rate", 1'234'000'000, 0s, false, (total - 1'234'000'000) / rate},
        {"later, at half the rate", 1'234'000'000, 120s, false, (total - 1'234'000'000) / (rate / 2)},
        {"no time elapsed", 1'234'000'000, -120s, false, std::nullopt},
        {"installing", 1'234'000'000, 0s, true, std::nullopt},
        {"more than the total", 5'000'000'000, 0s, false, 0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets the downloaded count with a fresh snapshot; the installing case then adds
        // a part name in a second snapshot.
        data.showForSnapshot(c.downloaded, std::nullopt, std::nullopt);
        if (c.installing) {
            data.showForSnapshot(std::nullopt, "исходная модель", std::nullopt);
        }
        // The clock is moved only for the remaining() call and moved back afterwards, so every
        // case starts from the same time.
        now += c.clockMove;
        const auto remaining = data.remaining();
        ASSERT_EQ(remaining.has_value(), c.remaining.has_value());
        if (remaining) {
            // The tolerance is one millionth of the expected value, which allows for
            // floating-point rounding of seconds in the billions.
            EXPECT_NEAR(*remaining, *c.remaining, 1e-6 * std::abs(*c.remaining));
        }
        now -= c.clockMove;
    }
    // A snapshot that carries a failure text sets the failed state and clears the downloaded
    // count.
    data.showForSnapshot(std::nullopt, std::nullopt, "Сервер ответил ошибкой 503. Попробуйте позже.");
    EXPECT_EQ(data.state(), State::failed("Сервер ответил ошибкой 503. Попробуйте позже."));
    EXPECT_EQ(data.downloaded(), 0) << "a failed snapshot refreshes the counts";
}

TEST_F(DataInstallerTest, ANetworkFailureNamesTheDataHost) {
    int port = 0;
    {
        // The server exists only inside this block, so once its port is read the server is gone
        // and nothing answers there.
        RangeHttpServer closed([](const HttpRequest&) { return HttpReply{}; });
        port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    DataInstaller& data = make("http://127.0.0.1:" + std::to_string(port) + "/v1/");
    data.download();
    runJob();
    // A refused connection maps to the no-connection text, with the host taken from the manifest's
    // base address.
    EXPECT_EQ(data.state(), State::failed("Нет связи с 127.0.0.1. Проверьте интернет и нажмите «Продолжить "
                                          "загрузку»: уже загруженное не пропадёт."));
    // The failure is logged exactly once, and the log line includes the host.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].find("127.0.0.1"), std::string::npos) << logged[0];
}

TEST(DataInstallerText, FailuresBecomeShortRussianTexts) {
    using Code = RangeDownload::NetworkError::Code;
    const std::string noConnection =
        "Нет связи с data.example.org. Проверьте интернет и нажмите «Продолжить загрузку»: уже загруженное не пропадёт.";
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::string text;
    };
    // Timeouts, no network, a lost connection, an unknown host and a refused connection all share
    // one text. Other network failures, HTTP statuses, oversize files, unpacking and file-system
    // errors each get their own text. Any other exception, such as std::bad_alloc, falls through
    // to the general text.
    const Case cases[] = {
        {"time-out", std::make_exception_ptr(RangeDownload::NetworkError(Code::timedOut, "Operation timed out")),
         noConnection},
        {"no network", std::make_exception_ptr(RangeDownload::NetworkError(Code::notConnectedToInternet, "x")),
         noConnection},
        {"connection lost", std::make_exception_ptr(RangeDownload::NetworkError(Code::networkConnectionLost, "x")),
         noConnection},
        {"unknown host", std::make_exception_ptr(RangeDownload::NetworkError(Code::cannotFindHost, "x")), noConnection},
        {"refused", std::make_exception_ptr(RangeDownload::NetworkError(Code::cannotConnectToHost, "x")), noConnection},
        {"another transfer failure",
         std::make_exception_ptr(RangeDownload::NetworkError(Code::other, "SSL certificate problem")),
         "Не удалось загрузить данные с сервера."},
        {"an HTTP status", std::make_exception_ptr(RangeDownload::Problem::http(503)),
         "Сервер ответил ошибкой 503. Попробуйте позже."},
        {"too long", std::make_exception_ptr(RangeDownload::Problem::tooLong()),
         "Файл на сервере больше, чем ожидалось."},
        {"an unpacking failure", std::make_exception_ptr(DataStore::Problem::unpack("a.orvelindata", "bad header")),
         "Не удалось распаковать «a.orvelindata»."},
        {"a file-system failure",
         std::make_exception_ptr(Platform::FileError("Could not write the file /x: No space left on device")),
         "Не удалось прочитать или записать файлы данных. Проверьте свободное место и права доступа к папке "
         "данных."},
        {"anything else", std::make_exception_ptr(std::bad_alloc()), "Не удалось установить данные."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // describe() takes a const std::exception&, so each stored exception is rethrown and
            // caught by that base type.
            std::rethrow_exception(c.error);
        } catch (const std::exception& error) {
            EXPECT_EQ(DataInstaller::describe(error, "data.example.org"), c.text);
        }
    }
}

TEST(DataInstallerWithoutManifest, DoesNothingAndHasNoData) {
    ManualExecutor owner;
    DataInstaller::Options options;
    options.post = owner.executor();
    // The folder is never created, so readManifest finds no file.
    const fs::path folder = fs::temp_directory_path() / ("data-installer-none-" + std::to_string(::getpid()));
    // readManifest yields no manifest for an absent file, without throwing, and the installer is
    // still built from that result.
    DataInstaller data(DataInstaller::readManifest(folder / "FineTuneData.json"), DataStore(folder), options);
    EXPECT_FALSE(data.manifest());
    data.download();
    data.install({folder / "anything"});
    EXPECT_EQ(data.state(), State::idle());
    EXPECT_FALSE(data.hasTask());
    EXPECT_FALSE(data.isComplete());
    EXPECT_FALSE(data.hasSomeParts());
    // Without a manifest there are no resources, and asking for them throws
    // FineTuneResources::Problem.
    EXPECT_THROW(data.resources(), FineTuneResources::Problem);
    // Neither download() nor install() created the data folder.
    EXPECT_FALSE(fs::exists(folder));
}

}  // namespace
