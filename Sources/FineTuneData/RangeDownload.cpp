/*
 * Downloads a file into a partial file by HTTP, resuming from the bytes already there, with
 * retries. `fetch` runs up to `attempts` attempts and waits a growing backoff between them; only
 * `NetworkError` is retried, and any other exception ends the download at once. Each attempt opens
 * the partial file, seeks to its end, asks for the rest with a Range header and drives libcurl
 * through a multi handle. The loop polls for stop requests and for silence that lasts past the
 * time-out. libcurl's callbacks can't throw, so they record a failure in the attempt's fields and
 * return 0 to abort. `finish` then turns the recorded state and the libcurl result into one
 * exception, or returns normally.
 */
#include "FineTuneData/RangeDownload.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/std.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

#include "Platform/CancellationError.hpp"
#include "Platform/FileDescriptor.hpp"
#include "Platform/Files.hpp"

namespace FineTuneData {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Platform::FileDescriptor;
using Platform::FileError;

// Small enough that each received block is still in the cache when it is written to the file.
constexpr long receiveBufferBytes = 128 * 1024;

// `call_once` makes the global initialisation run once, even when several downloads start on
// different threads.
void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Deleters for `unique_ptr`, so every early throw in `transfer` still frees the libcurl handles.
struct EasyFree {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct MultiFree {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// The user-facing text of `what()` for each code. Code::other and any unlisted value fall through
// to the general message.
std::string networkMessage(RangeDownload::NetworkError::Code code) {
    using Code = RangeDownload::NetworkError::Code;
    switch (code) {
        case Code::timedOut:
            return "Сервер данных не отвечает.";
        case Code::notConnectedToInternet:
            return "Нет подключения к сети.";
        case Code::networkConnectionLost:
            return "Связь с сервером данных прервалась.";
        case Code::cannotFindHost:
            return "Сервер данных не найден.";
        case Code::cannotConnectToHost:
            return "Не удалось подключиться к серверу данных.";
        case Code::other:
            break;
    }
    // libcurl's English text stays in `detail`, for logs.
    return "Не удалось загрузить данные с сервера.";
}

// CURLE_COULDNT_CONNECT is split by the OS error: ENETUNREACH or ENETDOWN mean there is no usable
// network, and anything else means the host itself could not be reached.
RangeDownload::NetworkError::Code codeOf(CURLcode result, long osErrno) {
    using Code = RangeDownload::NetworkError::Code;
    switch (result) {
        case CURLE_OPERATION_TIMEDOUT:
            return Code::timedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return Code::cannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return osErrno == ENETUNREACH || osErrno == ENETDOWN ? Code::notConnectedToInternet
                                                                 : Code::cannotConnectToHost;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_PARTIAL_FILE:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
            return Code::networkConnectionLost;
        default:
            return Code::other;
    }
}

// The first byte position of a "Content-Range: bytes <first>-<last>/<length>" header value; no
// value for anything else.
std::optional<std::int64_t> contentRangeStart(std::string_view value) {
    // Trims only leading spaces and tabs. The header value kept by `takeHeader` still starts with
    // the space after the colon.
    const auto trimmed = [](std::string_view text) {
        while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
            text.remove_prefix(1);
        }
        return text;
    };
    value = trimmed(value);
    constexpr std::string_view unit = "bytes";
    if (value.substr(0, unit.size()) != unit) {
        return std::nullopt;
    }
    value = trimmed(value.substr(unit.size()));
    std::int64_t first = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
    if (error != std::errc() || end == value.data() + value.size() || *end != '-') {
        return std::nullopt;
    }
    return first;
}

// HTTP header names and the status-line prefix are case-insensitive, so both sides are lowered
// before comparing.
bool startsWithCaseless(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
           });
}

// One attempt: one request, its answer appended to the partial file.
class Attempt {
public:
    // The constructor keeps references to the caller's url, path, callback and options, so those
    // must outlive the attempt. `fetch` builds each attempt inside the same full expression that
    // uses it.
    Attempt(const std::string& url, const fs::path& partial, std::int64_t size,
            const std::function<void(std::int64_t)>& progress, std::stop_token stop,
            const RangeDownload::Options& options)
        : url_(url),
          partial_(partial),
          expected_(size),
          progress_(progress),
          stop_(std::move(stop)),
          options_(options) {}

    void run() {
        std::error_code ec;
        fs::create_directories(partial_.parent_path(), ec);
        if (ec) {
            throw FileError(fmt::format("Could not create the folder {}: {}", partial_.parent_path(), ec.message()));
        }
        // There is no O_TRUNC: bytes left by an earlier attempt stay, and the seek to the end
        // below gives the resume point.
        FileDescriptor file(::open(partial_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        if (file.get() < 0) {
            throw FileError(fmt::format("Could not open the file {} for writing: {}", partial_, std::strerror(errno)));
        }
        const off_t offset = ::lseek(file.get(), 0, SEEK_END);
        if (offset < 0) {
            throw FileError(fmt::format("Could not read the size of {}: {}", partial_, std::strerror(errno)));
        }
        // A file already at the expected size needs no request. A larger file can't be the wanted
        // one, so it is deleted and the download fails as too long, not to be retried. With
        // `expected_` 0, any byte already present counts as too long.
        if (expected_ == 0 || offset >= expected_) {
            if (const int error = file.close(); error != 0) {
                throw FileError(fmt::format("Could not close the file {}: {}", partial_, std::strerror(error)));
            }
            if (offset > expected_) {
                fs::remove(partial_, ec);
                if (ec) {
                    throw FileError(fmt::format("Could not delete the file {}: {}", partial_, ec.message()));
                }
                throw RangeDownload::Problem::tooLong();
            }
            return;
        }
        // `fd_` borrows the descriptor owned by `file`, which stays open until `run` returns. The
        // transfer and its callbacks write through it.
        fd_ = file.get();
        offset_ = offset;
        written_ = offset;
        transfer(offset);
    }

private:
    void transfer(std::int64_t offset) {
        initialiseCurlOnce();
        std::unique_ptr<CURL, EasyFree> easy(curl_easy_init());
        std::unique_ptr<CURLM, MultiFree> multi(curl_multi_init());
        if (!easy || !multi) {
            throw RangeDownload::NetworkError(RangeDownload::NetworkError::Code::other, "libcurl could not start");
        }
        easy_ = easy.get();
        char errorText[CURL_ERROR_SIZE] = {};
        // For a partial file of 600 bytes this is "600-", which asks for everything from byte 600
        // on. It is set only when the offset is above 0, so a fresh download sends no Range
        // header.
        const std::string range = fmt::format("{}-", offset);
        curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
        curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
        // Only HTTP and HTTPS, also after redirects: a data address never reads local files.
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 10L);
        // Stops libcurl from using signals for its time-outs, which would disturb other threads of
        // the program.
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        // Only the connect phase uses libcurl's own time-out. Silence after connecting is measured
        // by `perform` against `lastData_`.
        curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.silenceTimeout.count()));
        curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, receiveBufferBytes);
        // `errorText` is local to this method, and `finish` reads it before the method returns, so
        // the buffer is alive for every use libcurl makes of it.
        curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errorText);
        curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Attempt::onData);
        curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Attempt::onHeader);
        curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
        // Turns on the transfer-info callback, which `onProgress` uses to abort once a stop is
        // requested.
        curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &Attempt::onProgress);
        curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, this);
        if (offset > 0) {
            curl_easy_setopt(easy_, CURLOPT_RANGE, range.c_str());
        }
        if (curl_multi_add_handle(multi.get(), easy_) != CURLM_OK) {
            throw RangeDownload::NetworkError(RangeDownload::NetworkError::Code::other, "libcurl could not start");
        }
        const std::optional<CURLcode> result = perform(multi.get());
        // The handle is removed before `finish`, but `easy_` stays valid for the
        // `curl_easy_getinfo` calls made there.
        curl_multi_remove_handle(multi.get(), easy_);
        finish(result, errorText);
    }

    // Drives the transfer until it ends, is stopped or stays silent too long; the transfer's result
    // when it ended by itself.
    std::optional<CURLcode> perform(CURLM* multi) {
        // Wakes `curl_multi_poll` as soon as a stop is requested, so cancelling does not wait out
        // the poll interval.
        const std::stop_callback wake(stop_, [multi] { curl_multi_wakeup(multi); });
        const auto pollLimit = std::chrono::milliseconds(100);
        // A quarter of the silence time-out, clamped to between 1 and 100 ms. A 30 s time-out
        // polls every 100 ms, and a 200 ms time-out every 50 ms, so silence is noticed soon after
        // it passes the limit.
        const int pollMs =
            static_cast<int>(std::clamp(options_.silenceTimeout / 4, std::chrono::milliseconds(1), pollLimit).count());
        lastData_ = Clock::now();
        for (;;) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) {
                return CURLE_FAILED_INIT;
            }
            if (running == 0) {
                int queued = 0;
                // Once nothing is running, the transfer's own result comes from its DONE message.
                // Without one, the result is reported as CURLE_FAILED_INIT.
                while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
                    if (message->msg == CURLMSG_DONE) {
                        return message->data.result;
                    }
                }
                return CURLE_FAILED_INIT;
            }
            if (stop_.stop_requested() || failed()) {
                return std::nullopt;
            }
            // `lastData_` moves only when body data arrives in `take`, so a server that connects
            // and then stays silent times out here.
            if (Clock::now() - lastData_ > options_.silenceTimeout) {
                timedOut_ = true;
                return std::nullopt;
            }
            curl_multi_poll(multi, nullptr, 0, pollMs, nullptr);
        }
    }

    // True once any callback has recorded a reason to stop. `perform` and `take` both check it, so
    // no further bytes are written after a failure.
    bool failed() const { return problem_ || fileError_ || callbackError_ || rangeMismatch_; }

    // A recorded failure takes precedence over libcurl's result, because a callback that returns 0
    // only shows up in libcurl as a generic write or abort error. Order: a stored exception, then
    // an HTTP problem, then a file error, then a range mismatch.
    void throwRecordedFailure() const {
        if (callbackError_) {
            std::rethrow_exception(callbackError_);
        }
        if (problem_) {
            throw *problem_;
        }
        if (fileError_) {
            throw FileError(fmt::format("Could not write the file {}: {}", partial_, std::strerror(fileError_)));
        }
        if (rangeMismatch_) {
            throw RangeDownload::NetworkError(RangeDownload::NetworkError::Code::other, *rangeMismatch_);
        }
    }

    void finish(std::optional<CURLcode> result, const char* errorText) {
        using Code = RangeDownload::NetworkError::Code;
        throwRecordedFailure();
        if (result == CURLE_OK) {
            // An answer without a body never reached the data callback.
            if (!decided_) {
                decide();
                throwRecordedFailure();
            }
            // A server may announce and send fewer bytes than the file has: what arrived stays, and
            // the next attempt resumes after it.
            if (!answeredRangeNotSatisfiable_ && written_ < expected_) {
                throw RangeDownload::NetworkError(
                    Code::networkConnectionLost,
                    fmt::format("the server ended the transfer after {} of {} bytes", written_, expected_));
            }
            return;
        }
        // Turning down a 416 answer aborts the transfer, so libcurl reports an error. The attempt
        // still ends without one, and the partial file stays as it is.
        if (answeredRangeNotSatisfiable_) {
            return;
        }
        if (stop_.stop_requested()) {
            throw Platform::CancellationError();
        }
        if (timedOut_) {
            throw RangeDownload::NetworkError(Code::timedOut, "no data arrived within the time-out");
        }
        const CURLcode code = result.value_or(CURLE_FAILED_INIT);
        long osErrno = 0;
        curl_easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
        // libcurl's own detail text is preferred, and the generic text for the code is used when
        // the buffer stayed empty.
        const std::string detail = errorText[0] != '\0' ? errorText : curl_easy_strerror(code);
        throw RangeDownload::NetworkError(codeOf(code, osErrno), detail);
    }

    // Looks at the status of the final answer before its body is taken; false to stop the transfer.
    bool decide() {
        // Set first, so this runs at most once per attempt whichever path reaches it.
        decided_ = true;
        long status = 0;
        curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
        switch (status) {
            case 200:
                // The server ignored the range (or none was asked): the file starts again.
                if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
                    fileError_ = errno;
                    return false;
                }
                written_ = 0;
                return true;
            case 206:
                return continuesAtOffset();
            case 416:
                answeredRangeNotSatisfiable_ = true;
                return false;
            default:
                // Any other status, such as 404 or 500, becomes a Problem. `fetch` does not retry
                // a Problem.
                problem_ = RangeDownload::Problem::http(static_cast<int>(status));
                return false;
        }
    }

    // A 206 answer must continue the partial file exactly where it ends. One that starts at byte 0
    // is the whole file again; any other start would leave a gap or repeat bytes, so the partial
    // file is emptied and the attempt fails, and the next one asks for the file from byte 0.
    bool continuesAtOffset() {
        const std::optional<std::int64_t> start = contentRangeStart(contentRange_);
        // With 600 bytes on disk, "bytes 600-999/1000" continues the file and is taken as is. A
        // missing or unreadable header gives no value and falls through to the mismatch below.
        if (start == offset_) {
            return true;
        }
        if (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) != 0) {
            fileError_ = errno;
            return false;
        }
        written_ = 0;
        // "bytes 0-999/1000" carries the whole file, so it is written into the now empty file.
        if (start == 0) {
            return true;
        }
        // The file is already empty here, so the retry that this NetworkError triggers starts from
        // byte 0.
        rangeMismatch_ = fmt::format("the server answered the request for the bytes from {} with \"Content-Range: {}\"",
                                     offset_, contentRange_);
        return false;
    }

    // Keeps the Content-Range of the latest answer; a new status line (after a redirect) starts over.
    void takeHeader(std::string_view line) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
            line.remove_suffix(1);
        }
        constexpr std::string_view name = "content-range:";
        // Each answer, including a redirect, starts with a status line. Clearing here means a
        // Content-Range from a redirect never applies to the final answer.
        if (startsWithCaseless(line, "HTTP/")) {
            contentRange_.clear();
        } else if (startsWithCaseless(line, name)) {
            contentRange_ = std::string(line.substr(name.size()));
        }
    }

    // libcurl passes an item size of 1, so the third argument is the byte count. Returning it
    // tells libcurl the header was taken.
    static std::size_t onHeader(char* data, std::size_t, std::size_t size, void* self) {
        static_cast<Attempt*>(self)->takeHeader(std::string_view(data, size));
        return size;
    }

    // Returns the bytes taken; anything else makes libcurl end the transfer.
    std::size_t take(const char* data, std::size_t size) {
        lastData_ = Clock::now();
        // When `decide` turns the answer down, no byte of its body reaches the file.
        if (failed() || (!decided_ && !decide())) {
            return 0;
        }
        if (const int error = Platform::writeAll(fd_, data, size); error != 0) {
            fileError_ = error;
            return 0;
        }
        written_ += static_cast<std::int64_t>(size);
        // Bytes beyond the expected size mean the server holds a different file. They are already
        // written, and `take` then returns 0 to abort.
        if (written_ > expected_) {
            problem_ = RangeDownload::Problem::tooLong();
        }
        if (progress_) {
            // The callback gets the file's total size, including bytes kept from earlier attempts,
            // not just this attempt's bytes.
            progress_(written_);
        }
        return problem_ ? 0 : size;
    }

    static std::size_t onData(char* data, std::size_t, std::size_t size, void* self) {
        auto* attempt = static_cast<Attempt*>(self);
        // An exception must not unwind through libcurl's C code. It is stored, and
        // `throwRecordedFailure` rethrows it after the transfer ends.
        try {
            return attempt->take(data, size);
        } catch (...) {
            attempt->callbackError_ = std::current_exception();
            return 0;
        }
    }

    static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        // A nonzero return makes libcurl abort the transfer. The stop is also checked in `perform`
        // between polls.
        return static_cast<Attempt*>(self)->stop_.stop_requested() ? 1 : 0;
    }

    const std::string& url_;
    const fs::path& partial_;
    const std::int64_t expected_;
    const std::function<void(std::int64_t)>& progress_;
    const std::stop_token stop_;
    const RangeDownload::Options& options_;

    CURL* easy_ = nullptr;
    int fd_ = -1;
    // The file size when the attempt began, the position a 206 answer must start from.
    std::int64_t offset_ = 0;
    // The current file size: it starts at `offset_`, falls to 0 when the file is emptied, and
    // grows with each written block.
    std::int64_t written_ = 0;
    std::string contentRange_;
    std::optional<std::string> rangeMismatch_;
    bool decided_ = false;
    bool answeredRangeNotSatisfiable_ = false;
    bool timedOut_ = false;
    std::optional<RangeDownload::Problem> problem_;
    int fileError_ = 0;
    std::exception_ptr callbackError_;
    Clock::time_point lastData_;
};

void sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait ends only when the duration passes or a stop is
    // requested, never on a spurious wake-up. Cancellation itself is reported by the caller's next
    // check.
    wakeUp.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

RangeDownload::Problem RangeDownload::Problem::http(int status) {
    // The status is kept next to the message, so callers can tell HTTP errors apart without
    // parsing text.
    Problem p(Case::http, fmt::format("Сервер ответил ошибкой {}. Попробуйте позже.", status));
    p.status = status;
    return p;
}

RangeDownload::Problem RangeDownload::Problem::tooLong() {
    return Problem(Case::tooLong, "Файл на сервере больше, чем ожидалось.");
}

// `what()` carries the user-facing text, and `detail` keeps the technical cause for logs.
RangeDownload::NetworkError::NetworkError(Code c, const std::string& detailText)
    : std::runtime_error(networkMessage(c)), code(c), detail(detailText) {}

std::chrono::seconds RangeDownload::backoff(int attempt) {
    // Attempt 0 waits 4 s, then 8 s, then 16 s, and attempt 3 and later wait 30 s. Negative values
    // count as 0.
    return attempt >= 3 ? std::chrono::seconds(30) : std::chrono::seconds(4 << std::max(attempt, 0));
}

void RangeDownload::fetch(const std::string& url, const fs::path& partial, std::int64_t size, int attempts,
                          const std::function<void(std::int64_t)>& progress, std::stop_token stop,
                          const Options& options) {
    // At least one attempt is made, even when `attempts` is 0 or negative.
    const int count = std::max(attempts, 1);
    for (int i = 0; i < count; ++i) {
        Platform::checkCancellation(stop);
        try {
            Attempt(url, partial, size, progress, stop, options).run();
            return;
        } catch (const NetworkError&) {
            // After the last attempt the error propagates at once, with no wait first.
            if (i == count - 1) {
                throw;
            }
        }
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(backoff(i));
        // `options.wait` can replace the real sleep. Either way the stop is checked right after
        // the wait, so a cancelled download never starts another attempt.
        if (options.wait) {
            options.wait(wait, stop);
        } else {
            sleepUnlessStopped(wait, stop);
        }
        Platform::checkCancellation(stop);
    }
}

}  // namespace FineTuneData
