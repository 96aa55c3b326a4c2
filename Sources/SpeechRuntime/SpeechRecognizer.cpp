// The speech runtime's entry points: loading, windows, segments and word timings.
#include <SpeechRuntime/SpeechRecognizer.hpp>

#include <SpeechRuntime/AudioActivity.hpp>
#include <SpeechRuntime/ComputeThread.hpp>
#include <SpeechRuntime/LoadedRuntime.hpp>
#include <SpeechRuntime/ModelTensors.hpp>
#include <SpeechRuntime/SpeechRuntimeError.hpp>
#include <SpeechRuntime/WindowDecoding.hpp>
#include <SpeechRuntime/WordAlignment.hpp>
#include <SpeechRuntime/WordTrimming.hpp>

#include <FineTuneData/AudioDecoding.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/EachInParallel.hpp>
#include <Platform/Numbers.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

namespace SpeechRuntime {
namespace {

constexpr double sampleRate = 16000.0;
constexpr std::size_t windowSamples = 480000;  // 30 s, the encoder's input
constexpr std::size_t medianWidth = 7;

// The prompt takes four positions of the decoder's table.
constexpr std::int64_t promptLength = 4;

// Turns the window's cross-attention weights into one time range per word. The path found by
// dynamicTimeWarp gives, for each token row, the time it is first entered. A word starts where its
// first token is entered and ends where the token after its last one is entered. Times are shifted
// by the window's start and clamped to the window's end.
std::vector<WordTiming> wordTimings(const LoadedRuntime& runtime, const DecodedWindow& decoded, SampleSpan window) {
    // With no tokens or no attention weights there is nothing to align, so the window gets no
    // words.
    if (decoded.tokens.empty() || decoded.attention.empty()) {
        return {};
    }
    const auto positions = static_cast<double>(decoded.audioPositions);
    Matrix cost = alignmentMatrix(decoded.attention, medianWidth);
    // The warp looks for the cheapest path, so negating the weights makes the most-attended audio
    // positions the cheapest.
    for (float& v : cost.values) {
        v = -v;
    }
    // For example, 480000 samples at 16 kHz make 30 s, and with 1500 audio positions each position
    // covers 0.02 s.
    const double secondsPerPosition = static_cast<double>(windowSamples) / sampleRate / positions;
    // One row more than there are tokens, so that entries[end] exists for the last word's end.
    const std::vector<double> entries =
        rowEntryTimes(dynamicTimeWarp(cost), decoded.tokens.size() + 1, secondsPerPosition);

    const double offset = static_cast<double>(window.start) / sampleRate;
    const double limit = static_cast<double>(window.end) / sampleRate;
    auto decode = [&](std::span<const std::int64_t> ids) { return runtime.tokenizer->decode(ids); };
    std::vector<WordTiming> words;
    std::size_t index = 0;
    // `index` is the first token of the current word, so the words take up consecutive runs of
    // decoded.tokens in order.
    for (WordTokens& word : splitIntoWords(decoded.tokens, decode)) {
        const std::size_t end = index + word.tokens.size();
        double probability = 0;
        for (std::size_t t = index; t < end; ++t) {
            probability += decoded.tokenProbabilities[t];
        }
        WordTiming timing;
        timing.word = std::move(word.text);
        timing.tokens = std::move(word.tokens);
        // Clamping to the window's end keeps a word from reaching past its window.
        timing.start = static_cast<float>(std::min(offset + entries[index], limit));
        // The end is never earlier than the start, even after clamping.
        timing.end = std::max(timing.start, static_cast<float>(std::min(offset + entries[end], limit)));
        // The word's probability is the mean of its tokens' probabilities.
        timing.probability = static_cast<float>(probability / static_cast<double>(end - index));
        words.push_back(std::move(timing));
        index = end;
    }
    return words;
}

// A window is skipped only when a no-speech threshold is set and exceeded, unless a
// log-probability threshold is set and the average beats it. With thresholds 0.6 and −1.0,
// no-speech 0.8 and an average of −0.5, the window is kept; with an average of −1.5 it is skipped.
// A NaN probability never skips.
bool skippedAsNoSpeech(const DecodedWindow& decoded, const DecodingOptions& options) {
    if (!options.noSpeechThreshold || !(decoded.noSpeechProbability > *options.noSpeechThreshold)) {
        return false;
    }
    return !(options.logProbThreshold && decoded.averageLogProbability > *options.logProbThreshold);
}

}  // namespace

// The lock guards only the runtime pointer. Calls copy the pointer out and work on their copy, so
// unload() or load() never take the models away from a running call.
struct SpeechRecognizer::State {
    mutable std::mutex lock;
    std::shared_ptr<const LoadedRuntime> runtime;

    // Hands out a shared copy, or throws unloaded naming the operation that asked.
    std::shared_ptr<const LoadedRuntime> current(const char* asked) const {
        const std::scoped_lock guard(lock);
        if (!runtime) {
            throw SpeechRuntimeError::unloaded(asked);
        }
        return runtime;
    }
};

// `download` is rejected before any loading is tried.
SpeechRecognizer::SpeechRecognizer(RecognizerConfiguration configuration)
    : configuration_(std::move(configuration)), state_(std::make_shared<State>()) {
    if (configuration_.download) {
        throw SpeechRuntimeError::unsupportedOption("download on (models come from the runtime folder only)");
    }
    if (configuration_.load) {
        load();
    }
}

SpeechRecognizer::~SpeechRecognizer() = default;

void SpeechRecognizer::load() {
    // The long read runs outside the lock, so loaded() and running calls are not held up. Only the
    // swap is locked.
    auto runtime = loadRuntime(configuration_.modelFolder,
                               configuration_.tokenizerFolder.value_or(configuration_.modelFolder), configuration_.log);
    const std::scoped_lock guard(state_->lock);
    state_->runtime = std::move(runtime);
}

void SpeechRecognizer::unload() {
    // `dropped` is declared before the guard, so it is destroyed after the lock is released.
    // Freeing the last reference to the old models therefore happens unlocked.
    std::shared_ptr<const LoadedRuntime> dropped;
    const std::scoped_lock guard(state_->lock);
    dropped = std::move(state_->runtime);
}

bool SpeechRecognizer::loaded() const {
    const std::scoped_lock guard(state_->lock);
    return state_->runtime != nullptr;
}

std::size_t SpeechRecognizer::parameterBytes() const {
    const std::scoped_lock guard(state_->lock);
    return state_->runtime ? state_->runtime->parameterBytes : 0;
}

std::vector<TranscriptionResult> SpeechRecognizer::transcribe(const std::filesystem::path& audioFile,
                                                              const DecodingOptions& options,
                                                              std::stop_token stop) const {
    const std::shared_ptr<const LoadedRuntime> runtime = state_->current("transcribe");
    // The decoder's positions less the four prompt positions are the tokens a window can hold.
    // Options are checked before the audio is decoded.
    checkSupported(options, static_cast<int>(runtime->configuration.maxTargetPositions - promptLength));
    const std::vector<float> samples = FineTuneData::loadAudio(audioFile, stop);
    // The span overload fetches the runtime again, so an unload in between makes it throw
    // unloaded.
    return transcribe(samples, options, std::move(stop));
}

std::vector<TranscriptionResult> SpeechRecognizer::transcribe(std::span<const float> samples,
                                                              const DecodingOptions& options,
                                                              std::stop_token stop) const {
    const std::shared_ptr<const LoadedRuntime> runtime = state_->current("transcribe");
    checkSupported(options, static_cast<int>(runtime->configuration.maxTargetPositions - promptLength));
    const std::int64_t language = runtime->languageToken(*options.language);

    // Built once: it picks voice-activity windows and later trims word times to pauses.
    const ActivityMap activity(samples);
    const std::vector<SampleSpan> windows = options.chunkingStrategy == ChunkingStrategy::voiceActivity
                                                ? voiceActivityWindows(activity, windowSamples)
                                                : fixedWindows(samples.size(), windowSamples);
    std::vector<TranscriptionResult> results;
    int segmentId = 0;
    for (const SampleSpan& window : windows) {
        // A stop is honoured before each window.
        Platform::checkCancellation(stop);
        const DecodedWindow decoded = ComputeThread::run([&] {
            return decodeWindow(*runtime, samples.subspan(window.start, window.length()), language, options, stop);
        });
        TranscriptionResult result;
        result.language = *options.language;
        result.windowStart = static_cast<float>(static_cast<double>(window.start) / sampleRate);
        result.windowEnd = static_cast<float>(static_cast<double>(window.end) / sampleRate);
        // A skipped window still yields a result, with no segments, so there is one result per
        // window.
        if (skippedAsNoSpeech(decoded, options)) {
            if (configuration_.log) {
                configuration_.log(fmt::format("Window {}-{} s skipped as no speech (probability {})",
                                               Platform::Numbers::fixed(result.windowStart, 1),
                                               Platform::Numbers::fixed(result.windowEnd, 1),
                                               Platform::Numbers::fixed(decoded.noSpeechProbability, 2)));
            }
        } else if (!decoded.tokens.empty()) {
            TranscriptionSegment segment;
            // Ids count only kept segments, consecutively across windows.
            segment.id = segmentId++;
            segment.start = result.windowStart;
            segment.end = result.windowEnd;
            segment.text = runtime->tokenizer->decode(decoded.tokens);
            segment.tokens = decoded.tokens;
            segment.averageLogProbability = decoded.averageLogProbability;
            segment.noSpeechProbability = decoded.noSpeechProbability;
            // Each window is decoded once at temperature 0.
            segment.temperature = 0;
            if (options.wordTimestamps) {
                segment.words = wordTimings(*runtime, decoded, window);
            }
            result.text = segment.text;
            result.segments.push_back(std::move(segment));
        }
        results.push_back(std::move(result));
    }
    if (options.wordTimestamps) {
        // Pauses are found across the whole audio, so a pause at a window's edge counts too.
        std::vector<WordTiming> all;
        for (const TranscriptionResult& result : results) {
            for (const TranscriptionSegment& segment : result.segments) {
                all.insert(all.end(), segment.words->begin(), segment.words->end());
            }
        }
        trimToPauses(all, activity);
        // Writes the trimmed words back in the same order they were gathered.
        std::size_t next = 0;
        for (TranscriptionResult& result : results) {
            for (TranscriptionSegment& segment : result.segments) {
                for (WordTiming& word : *segment.words) {
                    word = std::move(all[next++]);
                }
            }
        }
    }
    return results;
}

void SpeechRecognizer::warm(const std::filesystem::path& runtimeFolder, RuntimeModel model) {
    // Every tensor decoded as opening decodes it, a piece at a time, and nothing kept.
    const ModelTensors tensors(runtimeFolder, model);
    // Copied into a vector so that the parallel loop can index the tensors.
    const std::vector<std::pair<std::string, std::int64_t>> all(tensors.sizes().begin(), tensors.sizes().end());
    Platform::eachInParallel(all.size(), [&](std::size_t i) {
        ModelTensors::Decoder decoder = tensors.decoder(all[i].first);
        const auto count = static_cast<std::size_t>(all[i].second);
        // Pieces of at most 65536 values keep memory per tensor bounded. A tensor of 150000 values
        // is decoded at offsets 0, 65536 and 131072, the last piece holding 18928 values.
        std::vector<float> piece(std::min<std::size_t>(count, std::size_t{1} << 16));
        for (std::size_t first = 0; first < count; first += piece.size()) {
            decoder.decode(first, std::span(piece).first(std::min(piece.size(), count - first)));
        }
        // Each tensor's pages are dropped once it is decoded, so nothing decoded stays resident.
        tensors.dropPages(all[i].first);
    });
}

}  // namespace SpeechRuntime
