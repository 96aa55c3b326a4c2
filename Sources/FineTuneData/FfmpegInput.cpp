/*
 * Opens a local media file with FFmpeg, limited to the file protocol and a list of container
 * demuxers, then reads its stream information. The constructor connects FFmpeg's interrupt
 * callback to the stop token, so a stop request aborts blocking reads. The object owns the format
 * context and closes it on destruction. Failures become AudioError, or a cancellation error when a
 * stop was requested.
 */
#include "FineTuneData/FfmpegInput.hpp"

#include "FineTuneData/AudioError.hpp"
#include "Platform/CancellationError.hpp"

#include <mutex>
#include <system_error>

namespace FineTuneData::Ffmpeg {
namespace {

// Demuxers of the audio and video containers that recordings come in. Everything else (playlists,
// concat scripts, image sequences, subtitle and raw formats) is refused.
constexpr const char* containerDemuxers =
    "wav,w64,mp3,mov,mp4,m4a,3gp,3g2,mj2,aac,flac,aiff,caf,amr,amrnb,amrwb,ogg,matroska,webm";

struct DictionaryDeleter {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};

void silenceFfmpegLog() {
    static std::once_flag once;
    // call_once sets the process-wide log level a single time, even when several inputs are opened
    // at once.
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

std::string describe(int errorCode) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(errorCode, text, sizeof text);
    return text;
}

Input::Input(const std::filesystem::path& file, std::stop_token stop) : file_(file), stop_(std::move(stop)) {
    silenceFfmpegLog();
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file_, ec)) {
        throw AudioError(AudioError::Case::cannotOpen, file_,
                         std::filesystem::exists(file_, ec) ? "not a regular file" : "no such file");
    }
    context_ = avformat_alloc_context();
    if (context_ == nullptr) {
        throw AudioError(AudioError::Case::cannotOpen, file_, "out of memory");
    }
    context_->interrupt_callback.callback = &Input::interrupted;
    // The callback is in place before opening, so a stop request can cut short both the open and
    // the stream probing.
    context_->interrupt_callback.opaque = this;

    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "protocol_whitelist", "file", 0);
    av_dict_set(&rawOptions, "format_whitelist", containerDemuxers, 0);
    std::unique_ptr<AVDictionary, DictionaryDeleter> options(rawOptions);

    // The "file:" prefix keeps a name such as "concat:x" or "a:b.wav" from being read as a protocol.
    const std::string url = "file:" + std::filesystem::absolute(file_, ec).string();
    // avformat_open_input may replace the dictionary with one that holds only the unused options,
    // so the owning handle is released and re-seated on the result, and that result is freed
    // exactly once.
    int status = avformat_open_input(&context_, url.c_str(), nullptr, &rawOptions);
    options.release();
    options.reset(rawOptions);
    if (status < 0) {
        context_ = nullptr;  // freed by avformat_open_input
        // Checked before the error is classified: an interrupted open also returns an error code,
        // and it must surface as cancellation.
        Platform::checkCancellation(stop_);
        const auto kind = status == AVERROR(EACCES) || status == AVERROR(ENOENT) || status == AVERROR(EISDIR)
                              ? AudioError::Case::cannotOpen
                              : AudioError::Case::notMedia;
        throw AudioError(kind, file_, describe(status));
    }
    status = avformat_find_stream_info(context_, nullptr);
    if (status < 0) {
        avformat_close_input(&context_);
        Platform::checkCancellation(stop_);
        throw AudioError(AudioError::Case::notMedia, file_, describe(status));
    }
}

Input::~Input() {
    avformat_close_input(&context_);
}

int Input::bestAudioStream() const {
    return av_find_best_stream(context_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
}

int Input::interrupted(void* input) {
    return static_cast<const Input*>(input)->stop_.stop_requested() ? 1 : 0;
}

}  // namespace FineTuneData::Ffmpeg
