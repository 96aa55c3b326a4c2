// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the system) for download tests and the
// download benchmark. Each connection gets one answer and is closed. A handler decides the answer,
// which can honour or ignore a Range header, announce a wrong length, stall, or drop mid-body.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace FineTuneDataTesting {

struct HttpRequest {
    std::string method;
    std::string target;
    std::optional<std::string> range;  // the Range header's value, when sent
};

struct HttpReply {
    static constexpr std::size_t never = std::numeric_limits<std::size_t>::max();

    int status = 200;
    std::vector<std::string> headers;  // extra "Name: value" lines
    std::string body;
    // Body bytes taken from a file instead: [fileOffset, fileOffset + fileLength), sent with sendfile.
    std::optional<std::filesystem::path> file;
    std::int64_t fileOffset = 0;
    std::int64_t fileLength = 0;
    // Content-Length to announce; by default the body's length.
    std::optional<std::int64_t> contentLength;
    // After this many body bytes: close the connection at once (drop) or send nothing more until
    // the client goes away or the server stops (stall).
    std::size_t dropAfter = never;
    std::size_t stallAfter = never;
};

class RangeHttpServer {
public:
    using Handler = std::function<HttpReply(const HttpRequest&)>;

    explicit RangeHttpServer(Handler handler);
    ~RangeHttpServer();
    RangeHttpServer(const RangeHttpServer&) = delete;
    RangeHttpServer& operator=(const RangeHttpServer&) = delete;

    // "http://127.0.0.1:<port>/<path>"
    std::string url(const std::string& path) const;
    std::vector<HttpRequest> requests() const;
    // Waits until the server has read `count` requests, at most `limit`; whether it has. A client
    // that gives up quickly can be done before the server's thread has read what it sent.
    bool waitForRequests(std::size_t count, std::chrono::milliseconds limit) const;

    // The start of a "bytes=<start>-" range, when the request has one.
    static std::optional<std::int64_t> rangeStart(const HttpRequest& request);
    // The answer of a server that has `content`: 200 with everything, 206 from the range's start,
    // or 416 when the start is at or past the end. With honourRange false, always 200.
    static HttpReply serve(const std::string& content, const HttpRequest& request, bool honourRange = true);
    // The same for a file of `size` bytes on disk.
    static HttpReply serveFile(const std::filesystem::path& file, std::int64_t size, const HttpRequest& request);

private:
    void acceptLoop();
    void answer(int client);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable requestRead_;
    std::vector<HttpRequest> requests_;
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};

}  // namespace FineTuneDataTesting
