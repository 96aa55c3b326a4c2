// The data installer as the data panel and the settings window see it: a QObject on the main
// thread that owns one FineTuneData::DataInstaller, hands the installer's worker results to the
// main thread's event loop and turns each change of an observable field into a Qt signal.
//
// Observation: `stateChanged`, `downloadedChanged`, `totalChanged`, `startedChanged` and
// `taskChanged` are emitted on the main thread after the field took a different value (setting a
// field to its current value emits nothing). `installed` is emitted once a job has installed every
// part of the manifest, with the state already idle and the byte counts refreshed. The derived
// values (`isComplete`, `missing`, `isUpdate`, `hasSomeParts`, `busy`) read the disk on each call
// and have no signal: re-read them when `stateChanged` or `taskChanged` arrives. `remaining` reads
// the clock: a screen that shows it re-reads it on a timer.
//
// Every member is used on the thread that created the object (the main thread).
#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FineTuneData/DataInstaller.hpp"

namespace OrvelinFineTune {

class MainThreadMailbox;

class DataInstallerModel : public QObject {
    Q_OBJECT
public:
    using State = FineTuneData::DataInstaller::State;
    using Started = FineTuneData::DataInstaller::Started;

    // `options.post` is replaced: closures come back through this object's event loop, and those
    // that arrive after it is gone are dropped. The constructor reads the store (see DataInstaller).
    DataInstallerModel(std::optional<FineTuneData::DataManifest> manifest, FineTuneData::DataStore store,
                       FineTuneData::DataInstaller::Options options, QObject* parent = nullptr);
    ~DataInstallerModel() override;

    // The installer itself, for FineTuneResources::locate.
    const FineTuneData::DataInstaller& installer() const;

    const std::optional<FineTuneData::DataManifest>& manifest() const;
    const FineTuneData::DataStore& store() const;
    const State& state() const;
    std::int64_t downloaded() const;
    std::int64_t total() const;
    const std::optional<Started>& started() const;
    // A download or install job runs.
    bool hasTask() const;

    // These read the disk on every call (see DataInstaller).
    std::vector<FineTuneData::DataManifest::Part> missing() const;
    bool isComplete() const;
    bool busy() const;
    bool isUpdate() const;
    bool hasSomeParts() const;
    std::optional<double> remaining() const;

    // The operations of DataInstaller; each returns at once.
    void refresh();
    void download();
    void install(std::vector<std::filesystem::path> files);
    void stop();
    void showForSnapshot(std::optional<std::int64_t> downloaded, std::optional<std::string> installing,
                         std::optional<std::string> failed);

    // The Russian text of a job's failure (see DataInstaller::describe).
    std::string describe(const std::exception& error) const;

Q_SIGNALS:
    void stateChanged();
    void downloadedChanged();
    void totalChanged();
    void startedChanged();
    void taskChanged();
    void installed();

private:
    std::shared_ptr<MainThreadMailbox> mailbox_;
    std::unique_ptr<FineTuneData::DataInstaller> installer_;
};

}  // namespace OrvelinFineTune
