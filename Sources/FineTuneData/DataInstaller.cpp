/*
 * Drives the download and installation of the parts a manifest lists into a DataStore, controlled
 * from an owner thread. download and install hand copies of the manifest, the store and the
 * settings to a single worker jthread running DataInstallerJobs. The worker's progress reaches
 * this object only by being posted through options_.post to the setters, and each setter fires
 * onChange only on a real change. When the worker ends, endJob turns any failure into a user
 * message, refreshes the counts and clears the task flag; onInstalled follows only a fully
 * successful install.
 */
#include "FineTuneData/DataInstaller.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include "FineTuneData/DataInstallerJobs.hpp"
#include "Platform/CancellationError.hpp"
#include "Platform/Files.hpp"

namespace FineTuneData {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Until 20 MB have arrived in the current download, remaining() gives no estimate.
constexpr std::int64_t estimateAfterBytes = 20'000'000;
// For failures that say nothing a user could act on.
constexpr std::string_view generalFailure = "Не удалось установить данные.";

// An exception_ptr can only be inspected by rethrowing it. A cancellation is told apart so that a
// stopped job ends idle rather than failed.
bool isCancellation(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// These codes get the "no connection" message with the host; other gets the error's own text. The
// final return covers values outside the enum.
bool isNoConnection(RangeDownload::NetworkError::Code code) {
    using Code = RangeDownload::NetworkError::Code;
    switch (code) {
        case Code::notConnectedToInternet:
        case Code::networkConnectionLost:
        case Code::cannotFindHost:
        case Code::cannotConnectToHost:
        case Code::timedOut:
            return true;
        case Code::other:
            return false;
    }
    return false;
}

// The English text behind a failure, for the log.
std::string detailOf(const std::exception& error) {
    if (const auto* network = dynamic_cast<const RangeDownload::NetworkError*>(&error)) {
        return network->detail;
    }
    if (const auto* problem = dynamic_cast<const DataStore::Problem*>(&error); problem && !problem->detail.empty()) {
        return problem->detail;
    }
    return error.what();
}

}  // namespace

DataInstaller::DataInstaller(std::optional<DataManifest> manifest, DataStore store, Options options)
    : manifest_(std::move(manifest)), store_(std::move(store)), options_(std::move(options)) {
    // All worker results reach the owner through post, so construction fails without it.
    if (!options_.post) {
        throw std::invalid_argument("The data installer needs an executor for its owner thread.");
    }
    if (!options_.freeSpace) {
        // Captures only the root and builds a fresh DataStore for each call, so the default does
        // not refer to this object.
        options_.freeSpace = [root = store_.root] { return DataStore(root).freeSpace(); };
    }
    // Runs before refresh, so the first byte counts are taken after the leftovers are gone.
    store_.removeLeftovers();
    refresh();
}

DataInstaller::~DataInstaller() {
    // The stop request and join come before alive_ is reset, so the worker, which uses this, has
    // finished. Work it posted but that has not yet run is then dropped by the expired check.
    if (task_.joinable()) {
        task_.request_stop();
        task_.join();
    }
    alive_.reset();
}

std::optional<DataManifest> DataInstaller::readManifest(const fs::path& file) {
    try {
        // Any exception, from a missing file or from bad content, gives no manifest, which the
        // other methods treat as nothing to install.
        return DataManifest::read(file);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<DataManifest::Part> DataInstaller::missing() const {
    return manifest_ ? store_.missing(*manifest_) : std::vector<DataManifest::Part>{};
}

// False without a manifest, even though missing() is empty then.
bool DataInstaller::isComplete() const { return manifest_ && missing().empty(); }

bool DataInstaller::busy() const {
    return state_.which == State::Case::downloading || state_.which == State::Case::installing;
}

bool DataInstaller::isUpdate() const { return manifest_ && !missing().empty() && store_.hasOlderData(*manifest_); }

bool DataInstaller::hasSomeParts() const { return manifest_ && missing().size() < manifest_->parts.size(); }

std::optional<double> DataInstaller::remaining() const {
    if (state_.which != State::Case::downloading || !started_) {
        return std::nullopt;
    }
    // Only bytes that arrived since the start count, so data kept from earlier does not inflate
    // the rate. Example: started at 100 MB, now 150 MB after 10 s, so 50 MB arrived at 5 MB/s;
    // with a total of 300 MB the estimate is 150 MB / 5 MB/s = 30 s.
    const std::int64_t arrived = downloaded_ - started_->bytes;
    if (arrived <= estimateAfterBytes) {
        return std::nullopt;
    }
    const double seconds = std::chrono::duration<double>(options_.now() - started_->time).count();
    // The negated test also rejects NaN, and zero elapsed time would divide by zero.
    if (!(seconds > 0)) {
        return std::nullopt;
    }
    const double rate = static_cast<double>(arrived) / seconds;
    // More arrived than the missing parts add up to (a part grew on the server): nothing is left.
    return static_cast<double>(std::max<std::int64_t>(total_ - downloaded_, 0)) / rate;
}

void DataInstaller::refresh() {
    if (!manifest_) {
        return;
    }
    // total_ becomes the sum of the missing parts' sizes, and downloaded_ what store_.downloaded
    // reports.
    const auto parts = missing();
    setDownloaded(store_.downloaded(*manifest_));
    setTotal(std::accumulate(parts.begin(), parts.end(), std::int64_t{0},
                             [](std::int64_t sum, const DataManifest::Part& part) { return sum + part.size; }));
}

void DataInstaller::download() {
    // Ignored while a worker runs and until endJob has handled its end, since hasTask_ stays set
    // until then; this keeps task_ from being reassigned.
    if (!manifest_ || busy() || hasTask_) {
        return;
    }
    refresh();
    // An unknown free space does not block the download; only a known shortage fails, before any
    // worker starts.
    const std::optional<std::int64_t> free = options_.freeSpace();
    const std::int64_t needed = store_.neededSpace(*manifest_);
    if (free && *free < needed) {
        setState(State::failed(DataStore::Problem::noSpace(needed, *free).what()));
        return;
    }
    setState(State::downloading());
    // Records the bytes already present and the start time, the base that remaining() measures
    // from.
    setStarted({downloaded_, options_.now()});
    // The lambda captures copies, so the worker reads no member the owner may change. Returning
    // true marks everything as installed, so unused data is removed after a full download.
    startJob([this, manifest = *manifest_, store = store_, total = total_, attempts = options_.attempts,
              interval = options_.progressInterval, rangeOptions = options_.download](std::stop_token stop) {
        const DataInstallerJobs::Settings settings{manifest, store, total, attempts, interval, rangeOptions};
        DataInstallerJobs::downloadMissing(settings, updatesToOwner(), stop);
        return true;
    });
}

void DataInstaller::install(std::vector<fs::path> files) {
    if (!manifest_ || busy() || hasTask_) {
        return;
    }
    // Unlike download, no state is set here. installChosen reports its own progress, and its
    // return value tells whether everything was installed.
    startJob([this, files = std::move(files), manifest = *manifest_, store = store_, total = total_,
              attempts = options_.attempts, interval = options_.progressInterval,
              rangeOptions = options_.download](std::stop_token stop) {
        const DataInstallerJobs::Settings settings{manifest, store, total, attempts, interval, rangeOptions};
        return DataInstallerJobs::installChosen(files, settings, updatesToOwner(), stop);
    });
}

// Only asks for a stop. The worker's end still arrives through endJob, which turns a cancellation
// into idle.
void DataInstaller::stop() {
    if (task_.joinable()) {
        task_.request_stop();
    }
}

FineTuneResources DataInstaller::resources() const {
    if (!manifest_) {
        throw FineTuneResources::Problem::noData();
    }
    std::vector<fs::path> locations;
    for (const auto role : DataManifest::allRoles) {
        const auto& parts = manifest_->parts;
        // Each role in allRoles needs a matching part. The locations follow allRoles' order and
        // are passed to FineTuneResources by position.
        const auto part =
            std::find_if(parts.begin(), parts.end(), [role](const DataManifest::Part& p) { return p.role == role; });
        if (part == parts.end()) {
            throw FineTuneResources::Problem::noData();
        }
        locations.push_back(store_.contents(*part));
    }
    return FineTuneResources(store_.root, locations[0], locations[1], locations[2]);
}

void DataInstaller::showForSnapshot(std::optional<std::int64_t> downloaded, std::optional<std::string> installing,
                                   std::optional<std::string> failed) {
    // Sets a fixed display state with no worker; the first argument present wins. A downloading
    // snapshot starts from zero two minutes back, so remaining() can show an estimate.
    if (downloaded) {
        setState(State::downloading());
        setDownloaded(*downloaded);
        setStarted({0, options_.now() - 120s});
    } else if (installing) {
        setState(State::installing(std::move(*installing)));
    } else if (failed) {
        setState(State::failed(std::move(*failed)));
        refresh();
    }
}

std::string DataInstaller::title(DataManifest::Role role) {
    switch (role) {
        case DataManifest::Role::pack:
            return "записи для проверки";
        case DataManifest::Role::baseCheckpoint:
            return "исходная модель";
        case DataManifest::Role::baseRuntime:
            return "модель для проверки";
    }
    // Covers values outside the enum.
    return {};
}

std::string DataInstaller::describe(const std::exception& error, std::string_view host) {
    if (const auto* network = dynamic_cast<const RangeDownload::NetworkError*>(&error)) {
        // Errors that mean no connection get the host in the message; other network errors keep
        // their own text. Store, range download and resource problems already carry a user text.
        if (isNoConnection(network->code)) {
            return fmt::format(
                "Нет связи с {}. Проверьте интернет и нажмите «Продолжить загрузку»: уже загруженное не пропадёт.",
                host);
        }
        return network->what();
    }
    if (dynamic_cast<const DataStore::Problem*>(&error) || dynamic_cast<const RangeDownload::Problem*>(&error) ||
        dynamic_cast<const FineTuneResources::Problem*>(&error)) {
        return error.what();
    }
    if (dynamic_cast<const Platform::FileError*>(&error) || dynamic_cast<const std::filesystem::filesystem_error*>(&error)) {
        return "Не удалось прочитать или записать файлы данных. Проверьте свободное место и права доступа к папке "
               "данных.";
    }
    return std::string(generalFailure);
}

std::string DataInstaller::describe(const std::exception& error) const {
    // With no manifest, or no host in it, a generic phrase fills the host slot.
    const auto host = manifest_ ? manifest_->host() : std::nullopt;
    return describe(error, host ? *host : "сервером данных");
}

void DataInstaller::startJob(std::function<bool(std::stop_token)> work) {
    // A job starts only while idle or failed, so an earlier worker has already reported its end
    // and this join is immediate.
    task_ = std::jthread([this, work = std::move(work)](std::stop_token stop) {
        // Every exception is caught and carried as an exception_ptr, because an exception escaping
        // the jthread's function would end the program.
        std::exception_ptr failure;
        bool installedEverything = false;
        try {
            installedEverything = work(stop);
            if (installedEverything) {
                // removeUnused runs on the worker, and only after the job reports that everything
                // is installed.
                store_.removeUnused(*manifest_);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        // endJob is posted so that it runs on the owner thread; the alive_ check drops it if the
        // installer has been destroyed.
        postToOwner([this, failure, installedEverything] { endJob(failure, installedEverything); });
    });
    setHasTask(true);
}

void DataInstaller::endJob(std::exception_ptr failure, bool installedEverything) {
    if (!failure) {
        setState(State::idle());
    } else if (isCancellation(failure)) {
        setState(State::idle());
    } else {
        std::string message(generalFailure);
        std::string detail = "an unknown error";
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& error) {
            message = describe(error);
            detail = detailOf(error);
        } catch (...) {
        }
        setState(State::failed(std::move(message)));
        if (options_.log) {
            options_.log("Installing the resource data failed: " + detail);
        }
    }
    // Counts are refreshed after every end, failed or not, so a partial download shows.
    refresh();
    // Cleared only here, after state and counts are final; this lets download and install start
    // again.
    setHasTask(false);
    if (!failure && installedEverything) {
        onInstalled();
    }
}

DataInstallerJobs::Updates DataInstaller::updatesToOwner() {
    DataInstallerJobs::Updates updates;
    // These callbacks run on the worker and only post the change, so the setters run on the owner
    // thread.
    updates.state = [this](State state) { postToOwner([this, state] { setState(state); }); };
    updates.downloaded = [this](std::int64_t bytes) { postToOwner([this, bytes] { setDownloaded(bytes); }); };
    updates.counts = [this](std::int64_t bytes, std::int64_t all) {
        postToOwner([this, bytes, all] {
            setDownloaded(bytes);
            setTotal(all);
        });
    };
    return updates;
}

void DataInstaller::postToOwner(std::function<void()> work) const {
    // A weak pointer to alive_, rather than this, lets late work be dropped once the destructor
    // has reset alive_.
    options_.post([alive = std::weak_ptr<int>(alive_), work = std::move(work)] {
        if (!alive.expired()) {
            work();
        }
    });
}

void DataInstaller::setState(State state) {
    // Each setter compares first, so onChange fires only on a real change, and repeated progress
    // with the same bytes stays silent.
    if (state != state_) {
        state_ = std::move(state);
        onChange(Field::state);
    }
}

void DataInstaller::setDownloaded(std::int64_t bytes) {
    if (bytes != downloaded_) {
        downloaded_ = bytes;
        onChange(Field::downloaded);
    }
}

void DataInstaller::setTotal(std::int64_t bytes) {
    if (bytes != total_) {
        total_ = bytes;
        onChange(Field::total);
    }
}

void DataInstaller::setStarted(Started started) {
    if (started != started_) {
        started_ = started;
        onChange(Field::started);
    }
}

void DataInstaller::setHasTask(bool value) {
    if (value != hasTask_) {
        hasTask_ = value;
        onChange(Field::task);
    }
}

}  // namespace FineTuneData
