// The data installer: the object behind the data panel. It holds the data manifest that ships with
// the application and the data store, tells which parts are missing, downloads the missing parts
// one after another (resumable, 6 attempts each), checks and unpacks each into the store, installs
// archives the user downloaded by hand, and publishes the byte progress and an estimate of the
// time left.
//
// Threads: every member is used on one owner thread (the application's main thread). The blocking
// work of a job (transfers, SHA-256, unpacking, clean-up) runs on a worker thread of the
// installer's own, and what the job has to say comes back as closures handed to the injected
// executor, which runs them on the owner thread in the order given (never inside the call that
// hands one over). Progress crosses threads only through a counter that a poller reads every
// `progressInterval`, so the transfer never waits for the owner thread.
//
// States: idle -> downloading <-> installing(part title) -> idle, then `onInstalled`; a failure
// ends in failed(Russian message), a stop in idle. Partial downloads survive stops and network
// failures and are resumed by the next download; a part's partial file is deleted once the part is
// installed or when its checksum does not match.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FineTuneData/DataManifest.hpp"
#include "FineTuneData/DataStore.hpp"
#include "FineTuneData/FineTuneResources.hpp"
#include "FineTuneData/RangeDownload.hpp"

namespace FineTuneData {

namespace DataInstallerJobs {
struct Updates;
}

class DataInstaller {
public:
    class State {
    public:
        enum class Case { idle, downloading, installing, failed };

        static State idle() { return {Case::idle, {}}; }
        static State downloading() { return {Case::downloading, {}}; }
        // A part is being verified and unpacked; `what` is its title, or a chosen file's name while
        // the file is identified.
        static State installing(std::string what) { return {Case::installing, std::move(what)}; }
        // The last job failed; `message` is the Russian text shown.
        static State failed(std::string message) { return {Case::failed, std::move(message)}; }

        Case which = Case::idle;
        std::string text;

        bool operator==(const State&) const = default;
    };

    // The bytes shown and the moment when the current download began.
    struct Started {
        std::int64_t bytes = 0;
        std::chrono::steady_clock::time_point time;
        bool operator==(const Started&) const = default;
    };

    // The observable fields; `onChange` names the one that changed.
    enum class Field { state, downloaded, total, started, task };

    // Runs a closure later on the owner thread.
    using Executor = std::function<void(std::function<void()>)>;

    struct Options {
        Executor post;  // required
        // The steady clock that `started` and `remaining` read.
        std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
        // Free bytes on the store's volume; by default DataStore::freeSpace.
        std::function<std::optional<std::int64_t>()> freeSpace;
        std::chrono::milliseconds progressInterval{500};
        int attempts = 6;
        RangeDownload::Options download;
        // English lines about failures (the library texts behind the Russian messages), on the
        // owner thread.
        std::function<void(const std::string&)> log;
    };

    // Called on the owner thread once a job has installed every part of the manifest, with the
    // state already idle and the byte counts refreshed.
    std::function<void()> onInstalled = [] {};
    // Called on the owner thread after an observable field took a different value.
    std::function<void(Field)> onChange = [](Field) {};

    // Clears unpacking leftovers of the store and refreshes the byte counts. Without a manifest
    // nothing can be downloaded or installed.
    DataInstaller(std::optional<DataManifest> manifest, DataStore store, Options options);
    // Stops a running job and waits for its thread; closures it handed over do nothing afterwards.
    ~DataInstaller();
    DataInstaller(const DataInstaller&) = delete;
    DataInstaller& operator=(const DataInstaller&) = delete;

    // The manifest in `file`; no value when it is missing or is no manifest.
    static std::optional<DataManifest> readManifest(const std::filesystem::path& file);

    const std::optional<DataManifest>& manifest() const { return manifest_; }
    const DataStore& store() const { return store_; }
    const State& state() const { return state_; }
    // Bytes shown as progress: finished parts of the current job and what partial files hold.
    std::int64_t downloaded() const { return downloaded_; }
    // Bytes of the missing parts' archives.
    std::int64_t total() const { return total_; }
    const std::optional<Started>& started() const { return started_; }
    // True while a job's thread has not reported its end.
    bool hasTask() const { return hasTask_; }

    // These read the disk on every call.
    std::vector<DataManifest::Part> missing() const;
    bool isComplete() const;
    bool busy() const;
    // Parts are missing and the store holds data of another manifest: the data set was updated.
    bool isUpdate() const;
    bool hasSomeParts() const;
    // Seconds left of the running download, estimated from the rate since it began; only once
    // more than 20,000,000 bytes arrived.
    std::optional<double> remaining() const;

    // Reads `downloaded` and `total` from the store; nothing without a manifest.
    void refresh();
    // Starts downloading and installing the missing parts, unless there is no manifest or a job
    // runs. When the free space is known and smaller than the store's estimate, the state becomes
    // failed with the no-space message and nothing starts. Returns at once.
    void download();
    // Starts installing archives the user chose, identified by their SHA-256, in order; stops at the
    // first file that fails (earlier ones stay installed). Nothing without a manifest or while a
    // job runs. Returns at once.
    void install(std::vector<std::filesystem::path> files);
    // Asks the running job to stop; it ends in idle and keeps partial downloads.
    void stop();
    // The installed data's resources: the first part of each role. Throws
    // FineTuneResources::Problem::noData without a manifest or a part of some role, and the checks'
    // Problem::missing when a part is not installed or incomplete.
    FineTuneResources resources() const;
    // Forces what the data panel shows, for screenshots; the first given argument counts. A byte
    // count shows a download that began 120 s ago from 0 bytes.
    void showForSnapshot(std::optional<std::int64_t> downloaded, std::optional<std::string> installing,
                         std::optional<std::string> failed);

    // The Russian title of a part's role.
    static std::string title(DataManifest::Role role);
    // The Russian text of a job's failure: for a network failure the no-connection message naming
    // `host`, for this subsystem's problems their messages, otherwise a short text of its own
    // (never the English text of a library).
    static std::string describe(const std::exception& error, std::string_view host);
    // The same with the host of the manifest's base URL.
    std::string describe(const std::exception& error) const;

private:
    void startJob(std::function<bool(std::stop_token)> work);
    void endJob(std::exception_ptr failure, bool installedEverything);
    // What a job reports, each value handed to the owner thread.
    DataInstallerJobs::Updates updatesToOwner();
    // Hands a closure to the owner thread; it does nothing once the installer is gone.
    void postToOwner(std::function<void()> work) const;
    void setState(State state);
    void setDownloaded(std::int64_t bytes);
    void setTotal(std::int64_t bytes);
    void setStarted(Started started);
    void setHasTask(bool value);

    std::optional<DataManifest> manifest_;
    DataStore store_;
    Options options_;
    State state_;
    std::int64_t downloaded_ = 0;
    std::int64_t total_ = 0;
    std::optional<Started> started_;
    bool hasTask_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    std::jthread task_;  // last member: its thread stops and is joined before the rest goes
};

}  // namespace FineTuneData
