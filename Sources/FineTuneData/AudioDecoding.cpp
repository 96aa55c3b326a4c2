#include "FineTuneData/AudioDecoding.hpp"

#include "FineTuneData/AudioError.hpp"
#include "FineTuneData/AudioResampler.hpp"
#include "FineTuneData/FfmpegInput.hpp"
#include "FineTuneData/WaveHeader.hpp"
#include "Platform/CancellationError.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <new>
#include <optional>

namespace FineTuneData {
namespace {

float finiteOrZero(float value) {
    return std::isfinite(value) ? value : 0.0f;
}

// Mixes one decoded frame down to mono: the channel values of each sample instant are added as
// 32-bit floats in channel order and divided by the channel count. FFmpeg's own downmix weights
// the channels by their layout instead of taking the plain mean, so it is not used.
template <typename T, typename ToFloat>
void mixDown(const AVFrame& frame, bool planar, ToFloat toFloat, std::vector<float>& mono) {
    const int channels = frame.ch_layout.nb_channels;
    const auto count = static_cast<std::size_t>(frame.nb_samples);
    mono.resize(count);
    if (planar) {
        for (std::size_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += finiteOrZero(toFloat(reinterpret_cast<const T*>(frame.extended_data[c])[i]));
            }
            mono[i] = finiteOrZero(sum / static_cast<float>(channels));
        }
    } else {
        const T* interleaved = reinterpret_cast<const T*>(frame.extended_data[0]);
        for (std::size_t i = 0; i < count; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c) {
                sum += finiteOrZero(toFloat(interleaved[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)]));
            }
            mono[i] = finiteOrZero(sum / static_cast<float>(channels));
        }
    }
}

// False for a sample format this decoder doesn't know.
bool mixDown(const AVFrame& frame, std::vector<float>& mono) {
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const bool planar = av_sample_fmt_is_planar(format) != 0;
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8:
            mixDown<std::uint8_t>(frame, planar, [](std::uint8_t x) { return (static_cast<float>(x) - 128.0f) / 128.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_S16:
            mixDown<std::int16_t>(frame, planar, [](std::int16_t x) { return static_cast<float>(x) / 32768.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_S32:
            mixDown<std::int32_t>(frame, planar, [](std::int32_t x) { return static_cast<float>(x) / 2147483648.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_S64:
            mixDown<std::int64_t>(frame, planar, [](std::int64_t x) { return static_cast<float>(x) / 9223372036854775808.0f; }, mono);
            return true;
        case AV_SAMPLE_FMT_FLT:
            mixDown<float>(frame, planar, [](float x) { return x; }, mono);
            return true;
        case AV_SAMPLE_FMT_DBL:
            mixDown<double>(frame, planar, [](double x) { return static_cast<float>(x); }, mono);
            return true;
        default:
            return false;
    }
}

// The longest uncompressed audio the file's bytes can hold; no bound for compressed audio.
std::optional<double> holdableSeconds(const std::filesystem::path& file, const AVStream& stream) {
    const int bits = av_get_bits_per_sample(stream.codecpar->codec_id);
    const int channels = stream.codecpar->ch_layout.nb_channels;
    std::error_code error;
    const std::uintmax_t bytes = std::filesystem::file_size(file, error);
    if (bits <= 0 || channels <= 0 || stream.codecpar->sample_rate <= 0 || error) {
        return std::nullopt;
    }
    return static_cast<double>(bytes) * 8 / (static_cast<double>(bits) * channels) / stream.codecpar->sample_rate;
}

// The header's length in seconds, for sizing the result up front and for the survey; a header
// that claims more than the file can hold is believed only as far as the file goes.
std::optional<double> declaredSeconds(const std::filesystem::path& file, const AVFormatContext& context,
                                      const AVStream& stream) {
    std::optional<double> seconds;
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        seconds = static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    } else if (context.duration != AV_NOPTS_VALUE && context.duration > 0) {
        seconds = static_cast<double>(context.duration) / AV_TIME_BASE;
    }
    if (const auto holdable = holdableSeconds(file, stream); seconds && holdable) {
        seconds = std::min(*seconds, *holdable);
    }
    return seconds;
}

// The length of a stream whose header states none (Matroska, WebM and FLAC written to a pipe, as
// recorders in browsers do): the end time of its last packet less its start, found by reading the
// packets through without decoding them. No value when no packet carries a time.
std::optional<double> packetSpanSeconds(const Ffmpeg::Input& input, int streamIndex) {
    AVFormatContext* context = input.context();
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex) {
            context->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    const AVStream& stream = *context->streams[streamIndex];
    Ffmpeg::Packet packet(av_packet_alloc());
    if (!packet) {
        return std::nullopt;
    }
    std::int64_t first = stream.start_time;
    std::int64_t end = AV_NOPTS_VALUE;
    while (av_read_frame(context, packet.get()) >= 0) {
        if (packet->stream_index == streamIndex && packet->pts != AV_NOPTS_VALUE) {
            if (stream.start_time == AV_NOPTS_VALUE && (first == AV_NOPTS_VALUE || packet->pts < first)) {
                first = packet->pts;
            }
            end = std::max(end == AV_NOPTS_VALUE ? packet->pts : end, packet->pts + packet->duration);
        }
        av_packet_unref(packet.get());
    }
    if (end == AV_NOPTS_VALUE || first == AV_NOPTS_VALUE || end <= first) {
        return std::nullopt;
    }
    return static_cast<double>(end - first) * av_q2d(stream.time_base);
}

// Whether audio stated to last `stated` seconds ends too early at `present` seconds. Encoder delay
// and padding move the decoded length by some tens of milliseconds, far less than the allowance.
bool isCutShort(double stated, double present) {
    return stated - present > std::max(0.25, 0.02 * stated);
}

[[noreturn]] void throwCutShort(const std::filesystem::path& file, double stated, double present) {
    throw AudioError(AudioError::Case::damaged, file,
                     fmt::format("it ends after {:.2f} s of the {:.2f} s its header states", present, stated));
}

[[noreturn]] void throwRateTooLow(const std::filesystem::path& file, int rate) {
    throw AudioError(AudioError::Case::notMedia, file,
                     fmt::format("its sample rate of {} Hz is below the {} Hz of any real recording", rate,
                                 lowestSampleRate));
}

// The length the container states for the audio itself, when it is exact enough to tell a cut-off
// file: not a guess from the bit rate, and not the length of a whole file that also holds video.
std::optional<double> statedAudioSeconds(const AVFormatContext& context, const AVStream& stream) {
    if (context.duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) {
        return std::nullopt;
    }
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        return static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    }
    if (context.nb_streams == 1 && context.duration != AV_NOPTS_VALUE && context.duration > 0) {
        return static_cast<double>(context.duration) / AV_TIME_BASE;
    }
    return std::nullopt;
}

// Decodes one audio stream frame by frame, mixing each frame down and resampling it at once, so
// that the native-rate audio never exists as a whole.
class StreamDecoder {
public:
    StreamDecoder(const Ffmpeg::Input& input, int streamIndex) : input_(input), streamIndex_(streamIndex) {
        const AVStream& stream = *input.context()->streams[streamIndex];
        const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
        if (codec == nullptr) {
            throw AudioError(AudioError::Case::notMedia, input.file(), "no decoder for its audio format");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        frame_.reset(av_frame_alloc());
        packet_.reset(av_packet_alloc());
        if (!decoder_ || !frame_ || !packet_) {
            throw std::bad_alloc();
        }
        int status = avcodec_parameters_to_context(decoder_.get(), stream.codecpar);
        if (status >= 0) {
            status = avcodec_open2(decoder_.get(), codec, nullptr);
        }
        if (status < 0) {
            throw AudioError(AudioError::Case::damaged, input.file(), Ffmpeg::describe(status));
        }
        // Sized up front for recordings of up to four hours; a damaged header may claim far more,
        // and then the result simply grows as it is decoded.
        if (const auto seconds = declaredSeconds(input.file(), *input.context(), stream);
            seconds && *seconds <= 4 * 3600) {
            samples_.reserve(static_cast<std::size_t>(*seconds * audioSampleRate) + 1024);
        }
    }

    std::vector<float> run() {
        AVFormatContext* context = input_.context();
        while (true) {
            Platform::checkCancellation(input_.stopToken());
            const int status = av_read_frame(context, packet_.get());
            if (status == AVERROR_EOF) {
                break;
            }
            if (status < 0) {
                fail(status);
            }
            if (packet_->stream_index == streamIndex_) {
                int sent = avcodec_send_packet(decoder_.get(), packet_.get());
                while (sent == AVERROR(EAGAIN)) {  // the decoder wants its output taken first
                    receiveFrames();
                    sent = avcodec_send_packet(decoder_.get(), packet_.get());
                }
                av_packet_unref(packet_.get());
                if (sent < 0) {
                    fail(sent);
                }
                receiveFrames();
            } else {
                av_packet_unref(packet_.get());
            }
        }
        const int flushed = avcodec_send_packet(decoder_.get(), nullptr);
        if (flushed < 0) {
            fail(flushed);
        }
        receiveFrames();
        if (resampler_) {
            convert([&] { resampler_->finish(samples_); });
        }
        checkComplete();
        return std::move(samples_);
    }

private:
    [[noreturn]] void fail(int status) const {
        Platform::checkCancellation(input_.stopToken());
        throw AudioError(AudioError::Case::damaged, input_.file(), Ffmpeg::describe(status));
    }

    // Most demuxers end a cut-off file quietly at its last whole packet.
    void checkComplete() const {
        const AVFormatContext& context = *input_.context();
        const auto stated = statedAudioSeconds(context, *context.streams[streamIndex_]);
        const double decoded = static_cast<double>(samples_.size()) / audioSampleRate;
        if (stated && isCutShort(*stated, decoded)) {
            throwCutShort(input_.file(), *stated, decoded);
        }
    }

    template <typename Step>
    void convert(Step step) {
        try {
            step();
        } catch (const std::runtime_error& error) {
            throw AudioError(AudioError::Case::cannotConvert, input_.file(), error.what());
        }
    }

    void receiveFrames() {
        while (true) {
            const int status = avcodec_receive_frame(decoder_.get(), frame_.get());
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
                return;
            }
            if (status < 0) {
                fail(status);
            }
            addFrame(*frame_);
            av_frame_unref(frame_.get());
        }
    }

    void addFrame(const AVFrame& frame) {
        if (frame.sample_rate <= 0 || frame.ch_layout.nb_channels <= 0) {
            throw AudioError(AudioError::Case::damaged, input_.file(), "a frame without a sample rate or channels");
        }
        if (frame.sample_rate < lowestSampleRate) {
            throwRateTooLow(input_.file(), frame.sample_rate);
        }
        if (!mixDown(frame, mono_)) {
            throw AudioError(AudioError::Case::notMedia, input_.file(), "an unknown sample format");
        }
        // A stream may change its rate midway (chained Ogg streams do); the filter is emptied and
        // a new one started at the new rate.
        if (!resampler_ || resampler_->inputRate() != frame.sample_rate) {
            convert([&] {
                if (resampler_) {
                    resampler_->finish(samples_);
                }
                resampler_.reset();
                resampler_.emplace(frame.sample_rate);
            });
        }
        convert([&] { resampler_->process(mono_.data(), mono_.size(), samples_); });
    }

    const Ffmpeg::Input& input_;
    int streamIndex_;
    Ffmpeg::CodecContext decoder_;
    Ffmpeg::Frame frame_;
    Ffmpeg::Packet packet_;
    std::optional<AudioResampler> resampler_;
    std::vector<float> mono_;
    std::vector<float> samples_;
};

}  // namespace

std::vector<float> loadAudio(const std::filesystem::path& file, std::stop_token stop) {
    const Ffmpeg::Input input(file, std::move(stop));
    const int streamIndex = input.bestAudioStream();
    if (streamIndex < 0) {
        throw AudioError(AudioError::Case::noAudio, file);
    }
    AVFormatContext* context = input.context();
    if (const int rate = context->streams[streamIndex]->codecpar->sample_rate; rate > 0 && rate < lowestSampleRate) {
        throwRateTooLow(file, rate);
    }
    if (const auto wave = waveDataShortfall(file); wave && isCutShort(wave->declared, wave->present)) {
        throwCutShort(file, wave->declared, wave->present);
    }
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (static_cast<int>(i) != streamIndex) {
            context->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    try {
        StreamDecoder decoder(input, streamIndex);
        return decoder.run();
    } catch (const std::bad_alloc&) {
        throw AudioError(AudioError::Case::outOfMemory, file);
    }
}

std::optional<double> audioHeaderDuration(const std::filesystem::path& file) {
    try {
        const Ffmpeg::Input input(file, {});
        const int streamIndex = input.bestAudioStream();
        if (streamIndex < 0) {
            return std::nullopt;
        }
        const AVStream& stream = *input.context()->streams[streamIndex];
        if (stream.codecpar->sample_rate < lowestSampleRate) {
            return std::nullopt;
        }
        if (const auto seconds = declaredSeconds(file, *input.context(), stream)) {
            return seconds;
        }
        const auto spanned = packetSpanSeconds(input, streamIndex);
        if (const auto holdable = holdableSeconds(file, stream); spanned && holdable) {
            return std::min(*spanned, *holdable);
        }
        return spanned;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace FineTuneData
