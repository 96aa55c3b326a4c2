/*
 * Tests RangeDownload::fetch, which downloads a URL into a partial file under .downloads. It
 * resumes from the partial file's size with a Range header, retries transport failures with a
 * backoff between attempts, and reports cumulative byte counts. A local RangeHttpServer scripts
 * each reply (dropped, stalled, truncated, wrong status or range) and records the requests it
 * received. The fixture swaps the backoff sleep for a recorder and shortens the silence timeout,
 * so tests check the partial file, the requests, the recorded waits and the progress reports. HTTP
 * errors and oversized files surface as Problem, transport failures as NetworkError, and stops as
 * CancellationError.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "FineTuneData/RangeDownload.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"
#include "Platform/Sha256.hpp"
#include "RangeHttpServer.hpp"

using namespace FineTuneData;
using FineTuneDataTesting::HttpReply;
using FineTuneDataTesting::HttpRequest;
using FineTuneDataTesting::RangeHttpServer;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Seeded, so every run has the same bytes; they vary by offset, so bytes written at a wrong offset
// change the file's checksum.
std::string randomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(count, '\0');
    for (auto& b : bytes) {
        b = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

void writeFile(const fs::path& path, const std::string& bytes) {
    // Creates the parent folders so a test can seed the partial file before any fetch has made
    // .downloads.
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

class RangeDownloadTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep each test's folder apart; remove_all clears leftovers
        // from an earlier run.
        folder = fs::temp_directory_path() / ("range-download-" + std::to_string(::getpid()) + "-" +
                                              ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        partial = folder / ".downloads" / "pack.orvelindata.part";
        options.silenceTimeout = 2s;
        // Replaces the real backoff sleep: each requested duration is appended to waits and the
        // call returns at once, so retry schedules are checked without waiting.
        options.wait = [this](std::chrono::milliseconds duration, std::stop_token) {
            const std::lock_guard lock(mutex);
            waits.push_back(duration);
        };
    }
    void TearDown() override { fs::remove_all(folder); }

    std::int64_t partialSize() const {
        std::error_code ec;
        const auto size = fs::file_size(partial, ec);
        // Returns -1 when the file is absent, which tells a missing file apart from an empty one.
        return ec ? -1 : static_cast<std::int64_t>(size);
    }

    // Six attempts by default; each progress report is appended to reported.
    void fetch(const std::string& url, std::int64_t size, int attempts = 6, std::stop_token stop = {}) {
        RangeDownload::fetch(
            url, partial, size, attempts, [this](std::int64_t bytes) { reported.push_back(bytes); }, stop, options);
    }

    fs::path folder;
    fs::path partial;
    RangeDownload::Options options;
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<std::int64_t> reported;
    // 700 000 bytes, larger than the 512 * 1024 bound used in the range-ignoring test.
    const std::string content = randomBytes(700'000, 7);
};

TEST_F(RangeDownloadTest, FreshDownloadAsksForTheWholeFile) {
    RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serve(content, r); });
    fetch(server.url("pack.orvelindata"), static_cast<std::int64_t>(content.size()));

    EXPECT_EQ(Platform::Files::read(partial), content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].method, "GET");
    EXPECT_EQ(server.requests()[0].target, "/pack.orvelindata");
    // With no partial file the first request carries no Range header.
    EXPECT_FALSE(server.requests()[0].range);
    ASSERT_FALSE(reported.empty());
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
    EXPECT_TRUE(waits.empty());
}

TEST_F(RangeDownloadTest, DroppedConnectionIsResumedFromTheEndOfThePartialFile) {
    std::atomic<int> served = 0;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        if (served++ == 0) {
            // Only the first reply is cut after 250 000 bytes; the retry must ask for exactly
            // bytes=250000- after one 4 s backoff.
            reply.dropAfter = 250'000;
        }
        return reply;
    });
    fetch(server.url("pack.orvelindata"), static_cast<std::int64_t>(content.size()));

    EXPECT_EQ(Platform::Sha256::hexOfFile(partial), Platform::Sha256::hex(content));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_FALSE(requests[0].range);
    EXPECT_EQ(requests[1].range, "bytes=250000-");
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{4s});
    EXPECT_TRUE(std::is_sorted(reported.begin(), reported.end()));
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
}

TEST_F(RangeDownloadTest, ServerIgnoringTheRangeRestartsTheFile) {
    writeFile(partial, std::string(100, 'x'));
    // Passing false makes the server ignore Range and send the whole file, so fetch must overwrite
    // the 100 held bytes rather than append, and needs no second request.
    RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serve(content, r, false); });
    fetch(server.url("pack.orvelindata"), static_cast<std::int64_t>(content.size()));

    EXPECT_EQ(Platform::Files::read(partial), content);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].range, "bytes=100-");
    // Progress counts from the restart, not from the 100 bytes that were thrown away.
    ASSERT_FALSE(reported.empty());
    EXPECT_LE(reported.front(), 512 * 1024);
    EXPECT_EQ(reported.back(), static_cast<std::int64_t>(content.size()));
}

TEST_F(RangeDownloadTest, APartialAnswerMustContinueWhereThePartialFileEnds) {
    const std::size_t held = 100'000;
    const auto size = static_cast<std::int64_t>(content.size());
    // Builds "Content-Range: bytes first-(size-1)/size" for a 206 reply that starts at first.
    const auto rangeHeader = [&](std::size_t first) {
        return "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(size - 1) + "/" +
               std::to_string(size);
    };
    struct Case {
        const char* name;
        std::optional<std::size_t> first;  // where the misplaced 206 answer starts; none: no Content-Range
        std::size_t requests;              // the resumed request and, after a restart, one from byte 0
    };
    // A 206 starting at byte 0 with a matching header is taken as the whole file in one request. A
    // start after or before the held 100 000 bytes, or no header, is rejected, and fetch starts
    // over with a second request carrying no Range.
    const Case cases[] = {
        {"the whole file again", 0, 1},
        {"bytes after the offset", held + 1000, 2},
        {"bytes before the offset", held / 2, 2},
        {"no Content-Range at all", std::nullopt, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        waits.clear();
        writeFile(partial, content.substr(0, held));
        std::atomic<int> served = 0;
        RangeHttpServer server([&](const HttpRequest& r) {
            // Only the first reply is misplaced; later requests get correct answers.
            if (served++ > 0) {
                return RangeHttpServer::serve(content, r);
            }
            HttpReply reply;
            reply.status = 206;
            // Without a header the body starts 10 bytes past the offset, so it would corrupt the
            // file if fetch appended it.
            reply.body = content.substr(c.first.value_or(held + 10));
            if (c.first) {
                reply.headers.push_back(rangeHeader(*c.first));
            }
            return reply;
        });
        fetch(server.url("pack.orvelindata"), size);

        EXPECT_EQ(Platform::Sha256::hexOfFile(partial), Platform::Sha256::hex(content));
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), c.requests);
        EXPECT_EQ(requests[0].range, "bytes=100000-");
        if (c.requests == 2) {
            EXPECT_FALSE(requests[1].range) << "the file starts again from byte 0";
        }
    }
}

TEST_F(RangeDownloadTest, ACleanButShortTransferIsResumedByTheNextAttempt) {
    const auto size = static_cast<std::int64_t>(content.size());
    std::atomic<int> served = 0;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        if (served++ == 0) {
            reply.body.resize(300'000);  // announced and sent in full, but short of the file
        }
        return reply;
    });
    // A complete 200 reply that is short of the expected size counts as unfinished: after a 4 s
    // wait the next attempt resumes at bytes=300000-.
    fetch(server.url("pack.orvelindata"), size);

    EXPECT_EQ(Platform::Sha256::hexOfFile(partial), Platform::Sha256::hex(content));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=300000-");
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{4s});

    // A server that never sends the rest fails like a lost connection once the attempts are spent,
    // and what did arrive stays for the next download.
    fs::remove_all(folder);
    waits.clear();
    RangeHttpServer stingy([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        // Each reply sends at most 10 bytes, so three attempts leave 3 × 10 = 30 bytes, and fetch
        // then fails with networkConnectionLost.
        reply.body.resize(std::min<std::size_t>(reply.body.size(), 10));
        return reply;
    });
    try {
        fetch(stingy.url("pack.orvelindata"), size, 3);
        ADD_FAILURE() << "reported as complete";
    } catch (const RangeDownload::NetworkError& error) {
        EXPECT_EQ(error.code, RangeDownload::NetworkError::Code::networkConnectionLost) << error.detail;
    }
    EXPECT_EQ(stingy.requests().size(), 3u);
    EXPECT_EQ(Platform::Files::read(partial), content.substr(0, 30));
}

TEST_F(RangeDownloadTest, CompleteOrUnsatisfiablePartialFilesStayAsTheyAre) {
    struct Case {
        const char* name;
        std::size_t held;      // bytes already in the partial file
        std::int64_t size;     // the size the caller expects
        std::size_t requests;  // requests that reach the server
    };
    // A complete partial file or an expected size of 0 needs no request. Expecting 10 bytes more
    // than the server has gives one Range request that the server answers with 416; fetch returns
    // without error and leaves the file untouched.
    const Case cases[] = {
        {"partial file already complete", content.size(), static_cast<std::int64_t>(content.size()), 0},
        {"nothing expected", 0, 0, 0},
        // The server's file is shorter than expected: 416, and the checksum decides later.
        {"server has no more bytes", content.size(), static_cast<std::int64_t>(content.size()) + 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(folder);
        writeFile(partial, content.substr(0, c.held));
        RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serve(content, r); });
        fetch(server.url("pack.orvelindata"), c.size);
        EXPECT_EQ(Platform::Files::read(partial), content.substr(0, c.held));
        EXPECT_EQ(server.requests().size(), c.requests);
    }
}

TEST_F(RangeDownloadTest, HttpErrorsAreNotRetried) {
    // 5xx statuses are not retried either: one request, no backoff, and the partial file keeps its
    // 10 bytes.
    for (const int status : {404, 503, 500}) {
        SCOPED_TRACE(status);
        fs::remove_all(folder);
        writeFile(partial, content.substr(0, 10));
        RangeHttpServer server([&](const HttpRequest&) {
            HttpReply reply;
            reply.status = status;
            reply.body = "<html>error page</html>";
            return reply;
        });
        try {
            fetch(server.url("pack.orvelindata"), static_cast<std::int64_t>(content.size()));
            ADD_FAILURE() << "no error";
        } catch (const RangeDownload::Problem& problem) {
            // The Problem equals Problem::http(status), and its message embeds the status code.
            EXPECT_EQ(problem, RangeDownload::Problem::http(status));
            EXPECT_EQ(std::string(problem.what()),
                      "Сервер ответил ошибкой " + std::to_string(status) + ". Попробуйте позже.");
        }
        EXPECT_EQ(server.requests().size(), 1u);
        EXPECT_TRUE(waits.empty());
        // The error page never lands in the partial file.
        EXPECT_EQ(Platform::Files::read(partial), content.substr(0, 10));
    }
}

TEST_F(RangeDownloadTest, MoreBytesThanExpectedAreRefusedAndTheOversizedFileIsDroppedNextTime) {
    // The served file is one byte longer than expected.
    const std::string longer = content + "!";
    bool correct = false;
    RangeHttpServer server([&](const HttpRequest& r) { return RangeHttpServer::serve(correct ? content : longer, r); });
    const auto size = static_cast<std::int64_t>(content.size());

    EXPECT_THROW(fetch(server.url("pack.orvelindata"), size), RangeDownload::Problem);
    EXPECT_EQ(server.requests().size(), 1u);
    // The first fetch throws but has already written past the expected size.
    EXPECT_GT(partialSize(), size);

    try {
        // The next fetch finds the oversized partial file, deletes it and throws tooLong without
        // sending a request.
        fetch(server.url("pack.orvelindata"), size);
        ADD_FAILURE() << "no error";
    } catch (const RangeDownload::Problem& problem) {
        EXPECT_EQ(problem, RangeDownload::Problem::tooLong());
        EXPECT_STREQ(problem.what(), "Файл на сервере больше, чем ожидалось.");
    }
    EXPECT_EQ(server.requests().size(), 1u) << "an oversized partial file is dropped without a request";
    EXPECT_FALSE(fs::exists(partial));

    // With the correct content, a third fetch downloads from scratch and needs no backoff.
    correct = true;
    fetch(server.url("pack.orvelindata"), size);
    EXPECT_EQ(Platform::Files::read(partial), content);
    EXPECT_TRUE(waits.empty());
}

TEST_F(RangeDownloadTest, StallsTimeOutAndAreRetriedOnTheBackoffSchedule) {
    options.silenceTimeout = 250ms;  // long enough for the first 1000 bytes on a busy machine
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        // Every reply stalls after 1000 bytes, so each of the six attempts times out on silence
        // having added 1000 bytes.
        reply.stallAfter = 1000;
        return reply;
    });
    try {
        fetch(server.url("pack.orvelindata"), static_cast<std::int64_t>(content.size()), 6);
        ADD_FAILURE() << "no error";
    } catch (const RangeDownload::NetworkError& error) {
        EXPECT_EQ(error.code, RangeDownload::NetworkError::Code::timedOut);
    }
    // Five waits lie between six attempts: 4, 8 and 16 s, then capped at 30 s.
    const std::vector<std::chrono::milliseconds> schedule = {4s, 8s, 16s, 30s, 30s};
    EXPECT_EQ(waits, schedule);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    // Every attempt resumes after the 1000 bytes the stalled one before it delivered.
    for (std::size_t i = 1; i < requests.size(); ++i) {
        // Request i starts at 1000 × i, and the file ends at 6 × 1000 = 6000 bytes.
        EXPECT_EQ(RangeHttpServer::rangeStart(requests[i]), static_cast<std::int64_t>(1000 * i));
    }
    EXPECT_EQ(partialSize(), 6000);
}

TEST_F(RangeDownloadTest, AttemptsBelowOneMakeOneAttempt) {
    options.silenceTimeout = 50ms;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        // No byte is ever sent, so each call fails after its single attempt on the 50 ms silence
        // timeout.
        reply.stallAfter = 0;
        return reply;
    });
    // Zero and negative attempt counts behave like 1: one request and no backoff.
    for (const int attempts : {0, -3, 1}) {
        SCOPED_TRACE(attempts);
        const auto before = server.requests().size();
        EXPECT_THROW(fetch(server.url("pack.orvelindata"), 10, attempts), RangeDownload::NetworkError);
        // Gives the server up to 5 s to record the request before the count is checked.
        EXPECT_TRUE(server.waitForRequests(before + 1, 5s));
        EXPECT_EQ(server.requests().size(), before + 1);
    }
    EXPECT_TRUE(waits.empty());
}

TEST_F(RangeDownloadTest, UnreachableServerIsANetworkFailure) {
    int port = 0;
    {
        // Starts a server only to learn a port from its URL; leaving the scope shuts it, so
        // connecting to that port fails.
        RangeHttpServer closed([](const HttpRequest&) { return HttpReply{}; });
        port = std::stoi(closed.url("").substr(std::string("http://127.0.0.1:").size()));
    }
    try {
        fetch("http://127.0.0.1:" + std::to_string(port) + "/pack.orvelindata", 10, 2);
        ADD_FAILURE() << "no error";
    } catch (const RangeDownload::NetworkError& error) {
        EXPECT_EQ(error.code, RangeDownload::NetworkError::Code::cannotConnectToHost);
    }
    // Two attempts give cannotConnectToHost after one 4 s backoff.
    EXPECT_EQ(waits, std::vector<std::chrono::milliseconds>{4s});
}

TEST_F(RangeDownloadTest, RedirectsAreFollowedOnlyToHttp) {
    const std::string secret = "a local file's content";
    writeFile(folder / "secret.txt", secret);
    std::string target;
    RangeHttpServer server([&](const HttpRequest& r) {
        if (r.target == "/moved") {
            HttpReply reply;
            reply.status = 302;
            reply.headers.push_back("Location: " + target);
            return reply;
        }
        return RangeHttpServer::serve(content, r);
    });
    target = server.url("pack.orvelindata");
    // A 302 to an http URL on the same server is followed, and the full file arrives.
    fetch(server.url("moved"), static_cast<std::int64_t>(content.size()));
    EXPECT_EQ(Platform::Files::read(partial), content);

    fs::remove(partial);
    target = "file://" + (folder / "secret.txt").string();
    try {
        fetch(server.url("moved"), static_cast<std::int64_t>(secret.size()), 2);
        ADD_FAILURE() << "followed";
    } catch (const RangeDownload::NetworkError& error) {
        EXPECT_EQ(error.code, RangeDownload::NetworkError::Code::other) << error.detail;
    }
    // The partial file exists but holds nothing from the local file.
    EXPECT_EQ(partialSize(), 0);
}

TEST_F(RangeDownloadTest, StopDuringTheTransferEndsItAtOnceAndKeepsWhatArrived) {
    // A 60 s silence timeout means only the stop can end the stalled transfer quickly.
    options.silenceTimeout = 60s;
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        reply.stallAfter = 4000;
        return reply;
    });
    std::stop_source stop;
    std::atomic<std::int64_t> received = 0;
    // Requests the stop once progress has reached the 4000 bytes the server sends before stalling.
    std::jthread stopper([&] {
        while (received < 4000) {
            std::this_thread::sleep_for(1ms);
        }
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(RangeDownload::fetch(
                     server.url("pack.orvelindata"), partial, static_cast<std::int64_t>(content.size()), 6,
                     [&](std::int64_t bytes) { received = bytes; }, stop.get_token(), options),
                 Platform::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s) << "the stop did not reach the transfer";
    // The 4000 bytes that arrived stay in the partial file, and no backoff was requested.
    EXPECT_EQ(Platform::Files::read(partial), content.substr(0, 4000));
    EXPECT_TRUE(waits.empty());
}

TEST_F(RangeDownloadTest, StopDuringTheBackoffWaitEndsTheFetch) {
    options.silenceTimeout = 50ms;
    options.wait = nullptr;  // the real wait on the steady clock, 4 s before the second attempt
    RangeHttpServer server([&](const HttpRequest& r) {
        HttpReply reply = RangeHttpServer::serve(content, r);
        reply.stallAfter = 0;
        return reply;
    });
    std::stop_source stop;
    std::jthread stopper([&] {
        // Stops 300 ms after the first request, after the 50 ms silence timeout has failed that
        // attempt, so the stop lands during the real 4 s backoff.
        while (server.requests().empty()) {
            std::this_thread::sleep_for(1ms);
        }
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(fetch(server.url("pack.orvelindata"), 10, 6, stop.get_token()), Platform::CancellationError);
    // Ending under 3 s with a single request shows the wait itself watched the stop token.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << "the wait did not end with the stop";
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(RangeDownloadBackoff, GrowsThenStaysAtThirtySeconds) {
    // Backoff is 4 s doubled per attempt, capped at 30 s from attempt 3 on; attempts 62, 63 and
    // 1000 must also give 30 s.
    const std::pair<int, std::chrono::seconds> cases[] = {{0, 4s},  {1, 8s},   {2, 16s},  {3, 30s},
                                                          {4, 30s}, {62, 30s}, {63, 30s}, {1000, 30s}};
    for (const auto& [attempt, wait] : cases) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(RangeDownload::backoff(attempt), wait);
    }
}

}  // namespace
