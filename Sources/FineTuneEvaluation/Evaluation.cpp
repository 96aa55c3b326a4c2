#include <FineTuneEvaluation/Evaluation.hpp>

#include <FineTuneEvaluation/ResultFile.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <Platform/Unicode.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace FineTuneEvaluation::Evaluation {
namespace {

// Sample ids match as text, so "é" composed and decomposed name one clip.
std::string idKey(std::string_view id) {
    return Platform::Unicode::nfc(id);
}

// Results already in the file, by sample id; a later line replaces an earlier one. An unreadable
// file counts as empty, and lines that are not results are skipped.
std::map<std::string, TranscribedClip> knownResults(const std::filesystem::path& output) {
    std::map<std::string, TranscribedClip> known;
    std::string bytes;
    try {
        bytes = Platform::Files::read(output);
    } catch (const Platform::FileError&) {
        return known;
    }
    std::size_t start = 0;
    while (start < bytes.size()) {
        auto end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (end > start) {
            if (auto clip = TranscribedClip::decode(std::string_view(bytes).substr(start, end - start))) {
                known.insert_or_assign(idKey(clip->sampleID), std::move(*clip));
            }
        }
        start = end + 1;
    }
    return known;
}

TranscribedClip transcribeOne(const FineTuneData::ClipRecord& clip, const std::filesystem::path& root,
                              const FileTranscriber& transcriber, const std::stop_token& stop) {
    Platform::checkCancellation(stop);
    TranscribedClip result{clip.id, clip.text, "", clip.kind.value_or(""), std::nullopt};
    try {
        result.hypothesis = transcriber.transcribe(root / clip.audioFilepath, stop);
    } catch (const Platform::CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        result.error = error.what();
    } catch (...) {
        result.error = "Unknown recognition error.";
    }
    return result;
}

// The workers of one run: at most `width` threads, each taking the next pending clip from the
// queue until none is left, so a run of thousands of clips holds no more threads than it
// transcribes at once. They hand every outcome to the parent, which alone touches the file, the
// table and the progress callback.
class ClipWorkers {
public:
    ClipWorkers(const std::vector<const FineTuneData::ClipRecord*>& pending, const std::filesystem::path& root,
                const FileTranscriber& transcriber, std::size_t width, std::stop_token callerStop)
        : pending_(pending), forwardStop_(callerStop, [this] { stop_.request_stop(); }) {
        const std::size_t count = std::min(width, pending.size());
        threads_.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            threads_.emplace_back([this, &root, &transcriber] { work(root, transcriber); });
        }
    }

    ~ClipWorkers() {
        stop_.request_stop();
        threads_.clear();  // joins
    }

    // The next clip's result in completion order, or no value once every pending clip has one.
    // Rethrows what ended a clip's job (a cancellation).
    std::optional<TranscribedClip> next() {
        std::unique_lock lock(mutex_);
        if (delivered_ == pending_.size()) {
            return std::nullopt;
        }
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        ++delivered_;
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        return std::move(outcome.result);
    }

private:
    struct Outcome {
        std::optional<TranscribedClip> result;
        std::exception_ptr error;
    };

    void work(const std::filesystem::path& root, const FileTranscriber& transcriber) {
        for (;;) {
            std::size_t index = 0;
            {
                std::lock_guard lock(mutex_);
                if (taken_ == pending_.size()) {
                    return;
                }
                index = taken_++;
            }
            Outcome outcome;
            try {
                outcome.result = transcribeOne(*pending_[index], root, transcriber, stop_.get_token());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            const bool failed = outcome.error != nullptr;
            {
                std::lock_guard lock(mutex_);
                finished_.push_back(std::move(outcome));
            }
            changed_.notify_one();
            if (failed) {
                return;  // the parent ends the run on the first failed job
            }
        }
    }

    const std::vector<const FineTuneData::ClipRecord*>& pending_;
    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    std::size_t taken_ = 0;
    std::size_t delivered_ = 0;
    std::vector<std::jthread> threads_;
};

}  // namespace

std::vector<TranscribedClip> transcribe(const std::vector<FineTuneData::ClipRecord>& clips,
                                        const std::filesystem::path& root, const FileTranscriber& with,
                                        const std::filesystem::path& output, int concurrency,
                                        const Progress& progress, std::stop_token stop) {
    auto known = knownResults(output);
    ResultFile file(output);

    std::vector<const FineTuneData::ClipRecord*> pending;
    for (const auto& clip : clips) {
        if (!known.contains(idKey(clip.id))) {
            pending.push_back(&clip);
        }
    }
    const int total = static_cast<int>(clips.size());
    int done = total - static_cast<int>(pending.size());
    if (done > 0 && progress) {
        progress(done, total);
    }

    {
        ClipWorkers workers(pending, root, with, static_cast<std::size_t>(std::max(concurrency, 1)), stop);
        while (std::optional<TranscribedClip> result = workers.next()) {
            file.append(result->line() + "\n");
            known.insert_or_assign(idKey(result->sampleID), std::move(*result));
            ++done;
            if (progress) {
                progress(done, total);
            }
        }
    }

    std::vector<TranscribedClip> results;
    for (const auto& clip : clips) {
        if (auto found = known.find(idKey(clip.id)); found != known.end()) {
            results.push_back(found->second);
        }
    }
    return results;
}

}  // namespace FineTuneEvaluation::Evaluation
