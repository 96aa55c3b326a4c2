// Resumable download of one file over HTTP(S) into a partial file: each attempt asks only for the
// bytes after the end of the partial file ("Range: bytes=<offset>-"), appends what arrives, reports
// the partial file's size after every chunk, refuses more bytes than expected, and network failures
// are retried with growing waits. Verifying the finished file is the data store's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <stop_token>
#include <string>

namespace FineTuneData {

// Time values of a download (RangeDownload::Options); tests make them small.
struct RangeDownloadOptions {
    // The longest silence allowed: connecting, or waiting for the next bytes.
    std::chrono::milliseconds silenceTimeout{60'000};
    // Waits out a back-off before the next attempt. Must return early when `stop` fires. The
    // default sleeps on the steady clock.
    std::function<void(std::chrono::milliseconds, std::stop_token)> wait;
};

class RangeDownload {
public:
    // A server answer that no retry can mend. what() is the fixed Russian message.
    class Problem : public std::runtime_error {
    public:
        enum class Case { http, tooLong };

        static Problem http(int status);
        static Problem tooLong();

        Case which;
        int status = 0;  // http

        bool operator==(const Problem& other) const { return which == other.which && status == other.status; }

    private:
        Problem(Case c, std::string message) : std::runtime_error(std::move(message)), which(c) {}
    };

    // A failure of the network transfer itself; these are retried while attempts remain.
    class NetworkError : public std::runtime_error {
    public:
        enum class Code {
            timedOut,                // no data arrived within the silence time-out
            notConnectedToInternet,  // no route to any network
            networkConnectionLost,   // the connection broke during the transfer
            cannotFindHost,
            cannotConnectToHost,
            other,  // any other failure of the transfer (TLS, redirects, malformed answer, ...)
        };

        NetworkError(Code c, const std::string& detail);

        Code code;
        std::string detail;  // libcurl's English description, for logs
    };

    using Options = RangeDownloadOptions;

    // The wait before attempt `attempt` + 1 after a network failure of attempt `attempt` (from 0):
    // 4, 8, 16 seconds, then 30 seconds for every later attempt.
    static std::chrono::seconds backoff(int attempt);

    // Downloads `url` into `partial` until it holds `size` bytes, in at most `attempts` attempts
    // (at least one), each resuming at the end of the partial file. `progress` receives the partial
    // file's byte count after each received chunk, on the calling thread. Blocks.
    //
    // A partial file that already holds `size` bytes is done without a request; one that holds more
    // is deleted and Problem::tooLong thrown. A 200 answer restarts the file from byte 0, 206
    // continues it when its Content-Range starts where the partial file ends (one that starts at 0
    // restarts the file; any other start empties the partial file and fails the attempt, so the
    // next one asks for the whole file), 416 ends the attempt successfully with the file as it is
    // (the SHA-256 check decides). A transfer that ends cleanly with fewer than `size` bytes is a
    // lost connection: the next attempt resumes after what arrived. Throws Problem::http for any other status and Problem::tooLong when the server
    // sends more than `size` bytes in total (both at once, without retrying), NetworkError when
    // the last attempt failed in the network, Platform::FileError when the partial file cannot be
    // written, and Platform::CancellationError as soon as `stop` fires, during a transfer or a wait.
    // The partial file keeps every byte that arrived.
    static void fetch(const std::string& url, const std::filesystem::path& partial, std::int64_t size, int attempts,
                      const std::function<void(std::int64_t)>& progress, std::stop_token stop = {},
                      const Options& options = {});
};

}  // namespace FineTuneData
