/*
 * Runs a one-shot HTTP/1.1 server on the loopback interface for tests. The constructor binds a
 * port chosen by the system and starts an acceptor thread, which starts one thread per connection.
 * Each connection thread reads the request head and records its method, target and Range value
 * under `mutex_`, then wakes `waitForRequests`. It then writes the handler's `HttpReply` as a
 * status line, Content-Length, "Connection: close" and extra headers, followed by a body from
 * memory or from a file. Every wait loop polls in 20 ms steps and checks `stopping_`, which the
 * destructor sets before joining the threads.
 */
#include "RangeHttpServer.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace FineTuneDataTesting {
namespace {

// Gives reason phrases for the statuses that `serve` and `serveFile` produce; any other code gets
// the generic "Status".
std::string reasonOf(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 206:
            return "Partial Content";
        case 404:
            return "Not Found";
        case 416:
            return "Range Not Satisfiable";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

std::string lowercased(std::string text) {
    // The cast to unsigned char keeps bytes above 127 from reaching `tolower` as negative values,
    // which would be undefined behaviour.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Loops because one `send` may write fewer bytes than asked. A zero or negative result ends the
// loop with false. MSG_NOSIGNAL makes a peer that has gone away an error return instead of a
// SIGPIPE that would kill the test process.
bool sendAll(int socket, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Sends `length` bytes of the file from `offset`.
bool sendFileRange(int socket, const std::filesystem::path& path, std::int64_t offset, std::int64_t length) {
    // The file is reopened for every reply, so a handler only has to give a path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // Because `sendfile` is given `&position`, it advances this copy and leaves the descriptor's
    // own offset alone.
    off_t position = offset;
    bool ok = true;
    while (length > 0 && ok) {
        const ssize_t n =
            ::sendfile(socket, fd, &position, static_cast<std::size_t>(std::min<std::int64_t>(length, 1 << 30)));
        ok = n > 0;
        length -= n;
    }
    ::close(fd);
    return ok;
}

}  // namespace

RangeHttpServer::RangeHttpServer(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; `getsockname` then reads it back into `address`.
    address.sin_port = 0;
    socklen_t length = sizeof(address);
    // A failure at any of socket, bind, listen or getsockname throws with the errno text. The
    // backlog of 16 limits connections that are waiting to be accepted.
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error(std::string("Could not start the test HTTP server: ") + std::strerror(errno));
    }
    port_ = ntohs(address.sin_port);
    // The thread starts last, so `acceptLoop` sees `listener_` and `port_` already set.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RangeHttpServer::~RangeHttpServer() {
    stopping_ = true;
    // The acceptor is joined first, so `connections_` no longer grows while it is walked here
    // without the lock.
    acceptor_.join();
    // Each connection thread leaves its read or stall loop within one 20 ms poll after `stopping_`
    // is set.
    for (auto& connection : connections_) {
        connection.join();
    }
    ::close(listener_);
}

std::string RangeHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/" + path;
}

std::vector<HttpRequest> RangeHttpServer::requests() const {
    const std::lock_guard lock(mutex_);
    return requests_;
}

bool RangeHttpServer::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    // The predicate is checked before the first wait and after each notify from `answer`. The
    // result is false when `limit` passes with fewer than `count` requests recorded.
    return requestRead_.wait_for(lock, limit, [&] { return requests_.size() >= count; });
}

void RangeHttpServer::acceptLoop() {
    while (!stopping_) {
        pollfd waiting{listener_, POLLIN, 0};
        // The 20 ms timeout lets the loop see `stopping_` instead of blocking in `accept` for
        // good.
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // The lock guards `connections_`. The new thread owns `client` and closes it after
        // answering.
        const std::lock_guard lock(mutex_);
        connections_.emplace_back([this, client] {
            answer(client);
            ::close(client);
        });
    }
}

void RangeHttpServer::answer(int client) {
    std::string head;
    char buffer[4096];
    // Reads until the blank line that ends the head. Any bytes after it, such as a request body,
    // are kept in `head` but not used as a body.
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd waiting{client, POLLIN, 0};
        // Checked before each poll, so a client that never finishes its head cannot hold up the
        // destructor.
        if (stopping_) {
            return;
        }
        if (::poll(&waiting, 1, 20) <= 0) {
            continue;
        }
        const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
        // The peer closed or failed before a full head arrived, so nothing is recorded and the
        // handler is not called.
        if (n <= 0) {
            return;
        }
        head.append(buffer, static_cast<std::size_t>(n));
    }
    HttpRequest request;
    const std::size_t lineEnd = head.find("\r\n");
    const std::string requestLine = head.substr(0, lineEnd);
    const std::size_t space = requestLine.find(' ');
    request.method = requestLine.substr(0, space);
    // The target lies between the first two spaces; for example, "GET /a.bin HTTP/1.1" gives
    // method "GET" and target "/a.bin".
    request.target = requestLine.substr(space + 1, requestLine.find(' ', space + 1) - space - 1);
    for (std::size_t start = lineEnd + 2; start < head.size();) {
        const std::size_t end = head.find("\r\n", start);
        const std::string line = head.substr(start, end - start);
        start = end + 2;
        const std::size_t colon = line.find(':');
        // Header names are compared without regard to case. When Range appears more than once, the
        // last one wins.
        if (colon != std::string::npos && lowercased(line.substr(0, colon)) == "range") {
            // Spaces after the colon are skipped, so "Range:  bytes=5-" is stored as "bytes=5-".
            request.range = line.substr(line.find_first_not_of(' ', colon + 1));
        }
    }
    {
        // The request is recorded before the handler runs, so `waitForRequests` counts it even
        // when the reply is never sent.
        const std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    requestRead_.notify_all();
    const HttpReply reply = handler_(request);
    const std::int64_t bodyLength = reply.file ? reply.fileLength : static_cast<std::int64_t>(reply.body.size());
    std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonOf(reply.status) + "\r\n";
    // `contentLength` lets a handler announce a length that differs from the bytes it actually
    // sends.
    out += "Content-Length: " + std::to_string(reply.contentLength.value_or(bodyLength)) + "\r\n";
    out += "Connection: close\r\n";
    for (const auto& header : reply.headers) {
        out += header + "\r\n";
    }
    out += "\r\n";
    if (!sendAll(client, out.data(), out.size())) {
        return;
    }
    // File replies are sent whole; `dropAfter` and `stallAfter` apply only to in-memory bodies.
    if (reply.file) {
        sendFileRange(client, *reply.file, reply.fileOffset, reply.fileLength);
        return;
    }
    // `never` is the largest size_t, so an unset limit never wins the minimum. For example, a
    // 10-byte body with `dropAfter` 4 sends 4 bytes and then closes. When both limits are equal,
    // the stall branch is taken first.
    const std::size_t cut = std::min({reply.body.size(), reply.dropAfter, reply.stallAfter});
    if (!sendAll(client, reply.body.data(), cut)) {
        return;
    }
    if (cut == reply.stallAfter) {
        // Hold the connection open and silent until the client gives up or the server stops.
        while (!stopping_) {
            pollfd waiting{client, POLLIN, 0};
            // A readable socket whose `recv` returns zero or an error means the client has closed
            // its end, so the thread stops stalling.
            if (::poll(&waiting, 1, 20) > 0 && ::recv(client, buffer, sizeof(buffer), 0) <= 0) {
                return;
            }
        }
        return;
    }
    if (cut == reply.dropAfter) {
        // Closing before the announced length arrived breaks the transfer for the client.
        return;
    }
    sendAll(client, reply.body.data() + cut, reply.body.size() - cut);
}

std::optional<std::int64_t> RangeHttpServer::rangeStart(const HttpRequest& request) {
    const std::string prefix = "bytes=";
    // Only the open-ended form "bytes=<start>-" passes this test. A header such as "bytes=0-99" or
    // "bytes=-5" does not end in '-' and gives nullopt.
    if (!request.range || request.range->rfind(prefix, 0) != 0 || request.range->back() != '-') {
        return std::nullopt;
    }
    std::int64_t start = 0;
    const char* first = request.range->data() + prefix.size();
    // `last` points at the trailing '-', so the number must fill everything between the prefix and
    // it.
    const char* last = request.range->data() + request.range->size() - 1;
    const auto [end, error] = std::from_chars(first, last, start);
    // For example, "bytes=12x-" stops parsing at 'x' and gives nullopt, and "bytes=-" has no
    // digits at all.
    if (error != std::errc() || end != last) {
        return std::nullopt;
    }
    return start;
}

HttpReply RangeHttpServer::serve(const std::string& content, const HttpRequest& request, bool honourRange) {
    HttpReply reply;
    // With `honourRange` false, every request is treated as if it had no range.
    const auto start = honourRange ? rangeStart(request) : std::nullopt;
    const auto size = static_cast<std::int64_t>(content.size());
    // A missing Range header, or one that `rangeStart` rejects, gets 200 with the whole content.
    if (!start) {
        reply.body = content;
        return reply;
    }
    if (*start >= size) {
        reply.status = 416;
        reply.headers.push_back("Content-Range: bytes */" + std::to_string(size));
        return reply;
    }
    // For example, a start of 4 of 10 bytes gives a 6-byte body and "Content-Range: bytes 4-9/10".
    reply.status = 206;
    reply.body = content.substr(static_cast<std::size_t>(*start));
    reply.headers.push_back("Content-Range: bytes " + std::to_string(*start) + "-" + std::to_string(size - 1) + "/" +
                            std::to_string(size));
    return reply;
}

HttpReply RangeHttpServer::serveFile(const std::filesystem::path& file, std::int64_t size, const HttpRequest& request) {
    HttpReply reply;
    reply.file = file;
    // A missing range or one that cannot be parsed starts at 0. A Range header that `rangeStart`
    // rejects therefore still gets 206 covering the whole file.
    const std::int64_t start = rangeStart(request).value_or(0);
    // An empty file requested without a range still gets 200 with length 0; only a request that
    // sent a range gets 416.
    if (start >= size && request.range) {
        reply.status = 416;
        // With the file reset and the body empty, the 416 reply announces Content-Length 0.
        reply.file.reset();
        return reply;
    }
    reply.status = request.range ? 206 : 200;
    reply.fileOffset = start;
    reply.fileLength = size - start;
    if (request.range) {
        reply.headers.push_back("Content-Range: bytes " + std::to_string(start) + "-" + std::to_string(size - 1) + "/" +
                                std::to_string(size));
    }
    return reply;
}

}  // namespace FineTuneDataTesting
