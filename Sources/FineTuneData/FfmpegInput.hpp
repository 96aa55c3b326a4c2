// Internal to this library (included only by its .cpp files): a local media file opened with
// FFmpeg under the restrictions that keep a hostile file from reaching anything else, and owning
// handles for the FFmpeg objects the decoder uses.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>

namespace FineTuneData::Ffmpeg {

struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
using Packet = std::unique_ptr<AVPacket, PacketDeleter>;
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextDeleter>;

// FFmpeg's description of an error code.
std::string describe(int errorCode);

// An opened media file with its stream information read. Only the local file itself is read:
// the file protocol alone is allowed and only the demuxers of audio and video containers, so a
// playlist or concat script dressed up as ".mp3" fails instead of opening other files. FFmpeg's
// own console output is switched off. Not movable: FFmpeg keeps a pointer to the stop token.
class Input {
public:
    // Throws AudioError (cannotOpen, notMedia) or Platform::CancellationError.
    Input(const std::filesystem::path& file, std::stop_token stop);
    ~Input();
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;

    AVFormatContext* context() const { return context_; }
    const std::filesystem::path& file() const { return file_; }
    const std::stop_token& stopToken() const { return stop_; }

    // The index of the main audio stream, or a negative number when there is none.
    int bestAudioStream() const;

private:
    static int interrupted(void* input);

    std::filesystem::path file_;
    std::stop_token stop_;
    AVFormatContext* context_ = nullptr;
};

}  // namespace FineTuneData::Ffmpeg
