/*
 * Wraps a soxr converter that turns mono floats at one input rate into 16 kHz, and skips it when
 * the input already is 16 kHz. process feeds samples through and appends what comes out; finish
 * drains what the filter still holds once the input is done. Converter owns the soxr handle and a
 * reused scratch buffer.
 */
#include "FineTuneData/AudioResampler.hpp"

#include "FineTuneData/AudioDecoding.hpp"

#include <soxr.h>

#include <stdexcept>

namespace FineTuneData {

struct AudioResampler::Converter {
    soxr_t handle = nullptr;
    std::vector<float> scratch;
    ~Converter() { soxr_delete(handle); }
};

AudioResampler::AudioResampler(int inputRate) : inputRate_(inputRate) {
    // At 16 kHz no converter is made, so process copies samples through unchanged and finish does
    // nothing.
    if (inputRate_ == audioSampleRate) {
        return;
    }
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t error = nullptr;
    converter_ = std::make_unique<Converter>();
    converter_->handle = soxr_create(inputRate_, audioSampleRate, 1, &error, &io, &quality, nullptr);
    if (error != nullptr) {
        throw std::runtime_error(error);
    }
}

AudioResampler::~AudioResampler() = default;

// soxr writes into a scratch buffer and only what it made is appended, so the caller's result
// never grows past the length it reserved for the whole recording.
void AudioResampler::process(const float* input, std::size_t count, std::vector<float>& output) {
    if (!converter_) {
        output.insert(output.end(), input, input + count);
        return;
    }
    const double ratio = static_cast<double>(audioSampleRate) / inputRate_;
    while (count > 0) {
        // Room for the expected output plus 64 spare: 1000 samples at 8000 Hz give a ratio of 2,
        // so 2064 slots.
        converter_->scratch.resize(static_cast<std::size_t>(static_cast<double>(count) * ratio) + 64);
        std::size_t used = 0;
        std::size_t made = 0;
        const soxr_error_t error = soxr_process(converter_->handle, input, count, &used, converter_->scratch.data(),
                                                converter_->scratch.size(), &made);
        if (error != nullptr) {
            throw std::runtime_error(error);
        }
        // Taking no input and making no output would loop forever, so it is reported as a failure.
        if (used == 0 && made == 0) {
            throw std::runtime_error("the converter took no input");
        }
        output.insert(output.end(), converter_->scratch.begin(), converter_->scratch.begin() + static_cast<std::ptrdiff_t>(made));
        // Input soxr did not take stays for the next round.
        input += used;
        count -= used;
    }
}

void AudioResampler::finish(std::vector<float>& output) {
    if (!converter_) {
        return;
    }
    converter_->scratch.resize(4096);
    std::size_t made = 0;
    // Null input tells soxr the stream has ended; each call yields more of the held-back tail
    // until it makes none.
    do {
        const soxr_error_t error = soxr_process(converter_->handle, nullptr, 0, nullptr, converter_->scratch.data(),
                                                converter_->scratch.size(), &made);
        if (error != nullptr) {
            throw std::runtime_error(error);
        }
        output.insert(output.end(), converter_->scratch.begin(), converter_->scratch.begin() + static_cast<std::ptrdiff_t>(made));
    } while (made > 0);
}

}  // namespace FineTuneData
