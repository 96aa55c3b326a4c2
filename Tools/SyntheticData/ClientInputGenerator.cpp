/*
 * Generates a client's input folder of synthetic recordings. Generator first speaks every pool
 * sentence once per voice and trims each to its speech. place() then strings randomly drawn pool
 * sentences into one sample buffer with pauses, handing the voices out in turn, one recording
 * each. subtitled() and plain() write that buffer with an .srt or .txt beside it, and
 * makeClientInput calls them in a fixed order: session episodes, export recordings, the short
 * text, the long text. All draws come from generators seeded by options.seed, so the same options
 * give the same recordings.
 */
#include "SyntheticData/ClientInputGenerator.hpp"

#include "SyntheticData/SyntheticSpeech.hpp"

#include <FineTuneData/AudioDecoding.hpp>
#include <FineTuneData/WavFile.hpp>
#include <Platform/Files.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace fs = std::filesystem;
using FineTuneData::audioSampleRate;
using FineTuneData::SeededRandom;
using FineTuneData::TimedWord;

namespace SyntheticData {
namespace {

struct Spoken {
    std::string text;
    std::vector<float> samples;  // the speech alone, its leading and trailing silence cut off
};

// Sample ranges of the sentences within one recording.
struct Placed {
    const Spoken* sentence;
    std::size_t begin;
    std::size_t end;
};

// Keeps samples from the first to the last one whose magnitude exceeds 0.002. An input that never
// exceeds it yields an empty vector.
std::vector<float> withoutOuterSilence(std::vector<float> samples) {
    const auto loud = [](float x) { return std::fabs(x) > 0.002f; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    // base() of the reverse iterator points one past the last loud sample, so [first, last) keeps
    // both loud ends.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : std::vector<float>();
}

// Rounds to whole milliseconds, then splits them. For example, 3723.4567 s gives 3723457 ms,
// printed as 01:02:03,457. Hours are not wrapped.
std::string srtTime(double seconds) {
    const auto ms = static_cast<std::int64_t>(std::llround(seconds * 1000));
    return fmt::format("{:02d}:{:02d}:{:02d},{:03d}", ms / 3600000, ms / 60000 % 60, ms / 1000 % 60, ms % 1000);
}

class Generator {
public:
    // An empty voice list throws here, before anything is spoken or written.
    Generator(const fs::path& folder, const ClientInputOptions& options) : folder_(folder), random_(options.seed) {
        if (options.voices.empty()) {
            throw std::invalid_argument("a client input needs at least one voice");
        }
        // Sentence texts come from their own generator, seeded from the same seed mixed with a
        // constant, so they do not depend on the draws of `random_`.
        SeededRandom texts(options.seed ^ 0x5eed);
        std::vector<std::string> sentences;
        for (int i = 0; i < options.sentencePool; ++i) {
            sentences.push_back(sentence(texts, i % 3 == 0));
        }
        for (const std::string& voice : options.voices) {
            std::vector<Spoken>& pool = pools_.emplace_back();
            for (const std::string& text : sentences) {
                // Every voice's pool holds the same texts at the same indices. Only the spoken
                // samples differ.
                pool.push_back(Spoken{text, withoutOuterSilence(speak(text, folder_ / ".scratch", 160, voice))});
            }
        }
        // The scratch folder is removed only after every voice has spoken every sentence.
        fs::remove_all(folder_ / ".scratch");
    }

    // Sentences from the pool in seeded order, spoken in the voice whose turn it is, joined by pauses
    // of 0.35 to 1.4 s; half a second of silence at both ends.
    std::vector<Placed> place(int count, std::vector<float>& samples) {
        static const double pauses[] = {0.35, 0.7, 1.4, 0.5};
        // recordingsPlaced_ counts calls to place(). With two voices, recordings alternate voice
        // 0, voice 1, voice 0, and so on.
        const std::vector<Spoken>& pool = pools_[recordingsPlaced_++ % pools_.size()];
        samples.assign(audioSampleRate / 2, 0.0f);
        std::vector<Placed> placed;
        for (int i = 0; i < count; ++i) {
            // Sentences are drawn with replacement, so a recording may repeat one.
            const Spoken& spoken = pool[static_cast<std::size_t>(random_.integer(static_cast<std::int64_t>(pool.size())))];
            if (i > 0) {
                const double pause = pauses[random_.integer(4)];
                samples.resize(samples.size() + static_cast<std::size_t>(pause * audioSampleRate), 0.0f);
            }
            // begin and end are taken before the insert, making [begin, end) exactly this
            // sentence's samples.
            placed.push_back(Placed{&spoken, samples.size(), samples.size() + spoken.samples.size()});
            samples.insert(samples.end(), spoken.samples.begin(), spoken.samples.end());
        }
        samples.resize(samples.size() + audioSampleRate / 2, 0.0f);
        return placed;
    }

    // A recording with an .srt of one cue per sentence; now and then two sentences share a cue
    // across a long pause, so that some clips hold a pause of their own.
    void subtitled(const fs::path& relative, int sentences, GeneratedInput& input) {
        std::vector<float> samples;
        std::vector<Placed> placed = place(sentences, samples);
        std::string srt;
        int cue = 0;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            std::string text = placed[i].sentence->text;
            const std::size_t begin = placed[i].begin;
            std::size_t end = placed[i].end;
            // One merge in four on average, and only when a next sentence exists.
            if (i + 1 < placed.size() && random_.integer(4) == 0) {
                // Widen the gap to 1.6 s, shifting the rest of the recording.
                const std::size_t gap = placed[i + 1].begin - end;
                const std::size_t wanted = static_cast<std::size_t>(1.6 * audioSampleRate);
                if (gap < wanted) {
                    // The insert shifts every later sample, so each later Placed moves by the same
                    // amount to stay aligned.
                    samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(end), wanted - gap, 0.0f);
                    for (std::size_t j = i + 1; j < placed.size(); ++j) {
                        placed[j].begin += wanted - gap;
                        placed[j].end += wanted - gap;
                    }
                }
                // The next sentence is consumed into this cue. The cue runs from the first
                // sentence's begin to the second's end, with the long pause inside it.
                ++i;
                text += " " + placed[i].sentence->text;
                end = placed[i].end;
            }
            // Cue numbers count up from 1 without gaps, even where sentences were merged.
            srt += fmt::format("{}\n{} --> {}\n{}\n\n", ++cue, srtTime(static_cast<double>(begin) / audioSampleRate),
                               srtTime(static_cast<double>(end) / audioSampleRate), text);
        }
        fs::path file = folder_ / relative;
        write(file, samples, input);
        // replace_extension changes `file` itself, so the .wav must be written before this line
        // turns the path into the .srt path.
        Platform::Files::writeAtomically(file.replace_extension(".srt"), srt);
    }

    // A recording with a plain .txt; returns where its sentences lie.
    std::vector<Placed> plain(const fs::path& relative, int sentences, GeneratedInput& input) {
        std::vector<float> samples;
        const std::vector<Placed> placed = place(sentences, samples);
        std::string text;
        for (std::size_t i = 0; i < placed.size(); ++i) {
            // A newline follows every third sentence and a space follows the others, so the .txt
            // holds lines of three sentences.
            text += placed[i].sentence->text + (i % 3 == 2 ? "\n" : " ");
        }
        fs::path file = folder_ / relative;
        write(file, samples, input);
        Platform::Files::writeAtomically(file.replace_extension(".txt"), text);
        return placed;
    }

private:
    // Records the path in writing order and adds its length in seconds, sample count divided by
    // audioSampleRate, to the total.
    void write(const fs::path& file, const std::vector<float>& samples, GeneratedInput& input) {
        FineTuneData::AudioClip::write(samples, file);
        input.recordings.push_back(file);
        input.seconds += static_cast<double>(samples.size()) / audioSampleRate;
    }

    fs::path folder_;
    SeededRandom random_;
    // Indexed by voice in the order of options.voices.
    std::vector<std::vector<Spoken>> pools_;  // the sentence pool once per voice
    std::size_t recordingsPlaced_ = 0;
};

// Each sentence's words share its span by their length in bytes, each sounding for 90% of its share.
std::vector<TimedWord> timedWords(const std::vector<Placed>& placed) {
    std::vector<TimedWord> result;
    for (const Placed& p : placed) {
        const std::vector<std::string> list = words(p.sentence->text);
        double letters = 0;
        for (const std::string& word : list) {
            letters += static_cast<double>(word.size());
        }
        double at = static_cast<double>(p.begin) / audioSampleRate;
        const double seconds = static_cast<double>(p.end - p.begin) / audioSampleRate;
        for (const std::string& word : list) {
            const double share = seconds * static_cast<double>(word.size()) / letters;
            result.emplace_back(word, at, at + 0.9 * share);
            at += share;
        }
    }
    return result;
}

}  // namespace

GeneratedInput makeClientInput(const fs::path& folder, const ClientInputOptions& options) {
    fs::create_directories(folder);
    Generator generator(folder, options);
    GeneratedInput input;
    for (int s = 1; s <= options.sessions; ++s) {
        for (int e = 1; e <= options.episodes; ++e) {
            // Each session's episodes are written to the folder's top level, sessions × episodes
            // recordings in all.
            generator.subtitled(fmt::format("Беседа {} — эпизод {}.wav", s, e), options.sentencesPerRecording, input);
        }
    }
    for (int r = 0; r < options.checkedRecordings; ++r) {
        // All these recordings share one subfolder. The first number in the name is 10 + r / 2 and
        // the episode alternates 01, 02, so r = 0, 1 give 10 with E01 and E02, and r = 2, 3 give
        // 11.
        generator.subtitled(fmt::format("Orvelin для дообучения 2026-01-15/2026-01-{:02d} 10-30 E{:02d} Заметка.wav",
                                        10 + r / 2, 1 + r % 2),
                            options.sentencesPerRecording, input);
    }
    if (options.shortText) {
        generator.plain("Короткая заметка.wav", 2, input);
    }
    if (options.longSentences > 0) {
        const auto placed = generator.plain("Длинная запись.wav", options.longSentences, input);
        // recordings.back() is the long recording, since plain() just appended it.
        input.longRecording = input.recordings.back();
        input.longWords = timedWords(placed);
    }
    return input;
}

}  // namespace SyntheticData
