#include <FineTuneEvaluation/Evaluation.hpp>

#include <FineTuneEvaluation/ResultFile.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <Platform/Unicode.hpp>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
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

// The children of one run: each transcribes one clip on its own thread and hands the outcome to
// the parent, which alone touches the file, the table and the progress callback.
class JobGroup {
public:
    explicit JobGroup(std::stop_token callerStop)
        : forwardStop_(callerStop, [this] { stop_.request_stop(); }) {}

    ~JobGroup() {
        stop_.request_stop();
        threads_.clear();  // joins
    }

    void start(const FineTuneData::ClipRecord& clip, const std::filesystem::path& root,
               const FileTranscriber& transcriber) {
        ++running_;
        threads_.emplace_back([this, &clip, &root, &transcriber] {
            Outcome outcome;
            try {
                outcome.result = transcribeOne(clip, root, transcriber, stop_.get_token());
            } catch (...) {
                outcome.error = std::current_exception();
            }
            std::lock_guard lock(mutex_);
            finished_.push_back(std::move(outcome));
            changed_.notify_one();
        });
    }

    bool busy() const { return running_ > 0; }

    // The next finished child's result; rethrows what ended a child (a cancellation).
    TranscribedClip next() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !finished_.empty(); });
        Outcome outcome = std::move(finished_.front());
        finished_.pop_front();
        --running_;
        if (outcome.error) {
            std::rethrow_exception(outcome.error);
        }
        return std::move(*outcome.result);
    }

private:
    struct Outcome {
        std::optional<TranscribedClip> result;
        std::exception_ptr error;
    };

    std::stop_source stop_;
    std::stop_callback<std::function<void()>> forwardStop_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Outcome> finished_;
    int running_ = 0;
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
        JobGroup group(stop);
        const std::size_t width = static_cast<std::size_t>(std::max(concurrency, 1));
        std::size_t started = 0;
        for (; started < std::min(width, pending.size()); ++started) {
            group.start(*pending[started], root, with);
        }
        while (group.busy()) {
            TranscribedClip result = group.next();
            file.append(result.line() + "\n");
            known.insert_or_assign(idKey(result.sampleID), std::move(result));
            ++done;
            if (progress) {
                progress(done, total);
            }
            if (started < pending.size()) {
                group.start(*pending[started], root, with);
                ++started;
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
