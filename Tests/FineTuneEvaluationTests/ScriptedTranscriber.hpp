// A recogniser for evaluation tests: answers by audio file name from a table, fails for names it
// is told to fail, can stop the run at a chosen file, and records calls, how many ran at once and
// on how many threads.
#pragma once

#include <FineTuneEvaluation/FileTranscriber.hpp>
#include <Platform/CancellationError.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <set>
#include <string>
#include <thread>
#include <vector>

class ScriptedTranscriber : public FineTuneEvaluation::FileTranscriber {
public:
    std::map<std::string, std::string> texts;     // file name → text
    std::map<std::string, std::string> failures;  // file name → error text
    std::optional<std::string> stopAt;            // file name whose call requests the stop
    std::stop_source* stopSource = nullptr;
    // Calls wait until this many are in flight at once (or a generous fallback passes), so a run
    // of that width is seen running that wide.
    int holdUntilInFlight = 1;

    std::string transcribe(const std::filesystem::path& audioFile, std::stop_token stop) const override {
        const std::string name = audioFile.filename().string();
        {
            std::unique_lock lock(mutex_);
            calls_.push_back(name);
            threads_.insert(std::this_thread::get_id());
            ++inFlight_;
            mostInFlight_ = std::max(mostInFlight_, inFlight_);
            if (inFlight_ >= holdUntilInFlight) {
                released_ = true;
            }
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
            --inFlight_;
        }
        if (stopAt && name == *stopAt) {
            stopSource->request_stop();
            Platform::checkCancellation(stop);
        }
        if (auto failure = failures.find(name); failure != failures.end()) {
            throw std::runtime_error(failure->second);
        }
        return texts.at(name);
    }

    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    int mostInFlight() const {
        std::lock_guard lock(mutex_);
        return mostInFlight_;
    }
    std::size_t threadCount() const {
        std::lock_guard lock(mutex_);
        return threads_.size();
    }

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    mutable std::vector<std::string> calls_;
    mutable std::set<std::thread::id> threads_;
    mutable int inFlight_ = 0;
    mutable int mostInFlight_ = 0;
    mutable bool released_ = false;
};
