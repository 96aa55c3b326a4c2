/*
 * Runs the installer's two jobs on its worker thread. downloadMissing walks the parts the store
 * reports missing, fetches each archive through RangeDownload, then has the store verify and
 * unpack it. installChosen asks the store which part each chosen file is and installs the parts
 * not present yet. Byte progress goes from the transfer's callback into a ProgressPoller, whose
 * own thread passes changed counts to Updates at a fixed interval. State changes and final counts
 * go to Updates directly, in the order of the steps.
 */
#include "FineTuneData/DataInstallerJobs.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Platform/CancellationError.hpp"

namespace FineTuneData::DataInstallerJobs {
namespace {

namespace fs = std::filesystem;

// Gives zero when the file does not exist or cannot be read, for example a part whose download has
// not begun.
std::int64_t sizeOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    return ec ? 0 : static_cast<std::int64_t>(size);
}

// Takes the partial file's size from the transfer and publishes it every interval from a thread
// of its own, so the transfer never waits for whoever shows the number.
class ProgressPoller {
public:
    ProgressPoller(std::chrono::milliseconds interval, std::function<void(std::int64_t)> publish)
        : thread_([this, interval, publish = std::move(publish)](std::stop_token stop) {
              std::mutex mutex;
              std::condition_variable_any wakeUp;
              std::unique_lock lock(mutex);
              std::int64_t shown = -1;
              while (!stop.stop_requested()) {
                  const std::int64_t bytes = latest_.load(std::memory_order_relaxed);
                  if (bytes >= 0 && bytes != shown) {
                      publish(bytes);
                      shown = bytes;
                  }
                  // The predicate never holds, so the wait ends only when the interval runs out or
                  // a stop is requested, and a stop wakes it at once.
                  wakeUp.wait_for(lock, stop, interval, [] { return false; });
              }
          }) {}

    void received(std::int64_t bytes) { latest_.store(bytes, std::memory_order_relaxed); }

private:
    std::atomic<std::int64_t> latest_{-1};
    std::jthread thread_;  // last: stopped and joined before the counter goes
};

void fetch(const Settings& settings, const Updates& updates, const DataManifest::Part& part, const std::string& url,
           std::int64_t finished, std::stop_token stop) {
    const fs::path partial = settings.store.download(part);
    // Everything shown except this part: it comes back through the counter, which reports the
    // whole partial file, earlier bytes included.
    const std::int64_t base =
        finished + settings.store.downloaded(settings.manifest) - std::min(sizeOf(partial), part.size);
    // The poller is destroyed before fetch returns and its thread is joined then, so the publish
    // closure never runs after `base` and `updates` are gone.
    ProgressPoller poller(settings.progressInterval, [&](std::int64_t bytes) { updates.downloaded(base + bytes); });
    RangeDownload::fetch(
        url, partial, part.size, settings.attempts, [&](std::int64_t bytes) { poller.received(bytes); }, stop,
        settings.download);
}

void installDownloaded(const Settings& settings, const DataManifest::Part& part, std::stop_token stop) {
    const fs::path partial = settings.store.download(part);
    std::error_code ec;
    try {
        settings.store.install(partial, part, false, stop);
    } catch (const DataStore::Problem& problem) {
        if (problem.which != DataStore::Problem::Case::checksum) {
            // Any other problem keeps the partial file, so a later download can resume it.
            throw;
        }
        // The next download starts the part afresh.
        fs::remove(partial, ec);
        throw DataStore::Problem::checksum(DataInstaller::title(part.role));
    }
    // A failed removal is ignored through `ec`; the part counts as installed either way.
    fs::remove(partial, ec);
}

}  // namespace

void downloadMissing(const Settings& settings, const Updates& updates, std::stop_token stop) {
    std::int64_t finished = 0;
    for (const auto& part : settings.store.missing(settings.manifest)) {
        // Checked before each part, so a stop between parts ends the job before another transfer
        // starts.
        Platform::checkCancellation(stop);
        const auto url = settings.manifest.url(part);
        if (!url) {
            continue;
        }
        fetch(settings, updates, part, *url, finished, stop);
        updates.state(DataInstaller::State::installing(DataInstaller::title(part.role)));
        installDownloaded(settings, part, stop);
        updates.state(DataInstaller::State::downloading());
        finished += part.size;
        // finished grows by the whole size of each installed part, and the store then adds
        // whatever partial files remain.
        updates.counts(finished + settings.store.downloaded(settings.manifest), settings.total);
    }
}

bool installChosen(const std::vector<fs::path>& files, const Settings& settings, const Updates& updates,
                   std::stop_token stop) {
    for (const auto& file : files) {
        // While the store hashes the file, its name is shown. Once its part is known, the part's
        // title replaces it.
        updates.state(DataInstaller::State::installing(file.filename().string()));
        const DataManifest::Part part = settings.store.part(file, settings.manifest, stop);
        if (settings.store.isInstalled(part)) {
            continue;
        }
        updates.state(DataInstaller::State::installing(DataInstaller::title(part.role)));
        settings.store.install(file, part, true, stop);
    }
    return settings.store.missing(settings.manifest).empty();
}

}  // namespace FineTuneData::DataInstallerJobs
