// The two jobs of the data installer, run on its worker thread: downloading the missing parts and
// installing archives the user chose. They touch only the disk and the network; what the data
// panel shows goes to `Updates`, whose functions hand the values to the owner thread without
// waiting for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <vector>

#include "FineTuneData/DataInstaller.hpp"

namespace FineTuneData::DataInstallerJobs {

struct Updates {
    std::function<void(DataInstaller::State)> state;
    std::function<void(std::int64_t downloaded)> downloaded;
    std::function<void(std::int64_t downloaded, std::int64_t total)> counts;
};

struct Settings {
    const DataManifest& manifest;
    const DataStore& store;
    std::int64_t total;  // bytes of the parts missing when the job began
    int attempts;
    std::chrono::milliseconds progressInterval;
    const RangeDownload::Options& download;
};

// Downloads, verifies and installs every missing part in manifest order, deleting each partial
// file once its part is installed; a part without an address is skipped. A part whose SHA-256
// does not match loses its partial file and fails with DataStore::Problem::checksum naming its
// title. Throws what the download and the store throw, Platform::CancellationError on a stop.
void downloadMissing(const Settings& settings, const Updates& updates, std::stop_token stop);

// Identifies each file by its SHA-256 and installs its part unless the part is installed already;
// the files stay where they are. Returns true when no part is missing any more. Throws
// DataStore::Problem::unknownFile for a file of no part and what the store throws.
bool installChosen(const std::vector<std::filesystem::path>& files, const Settings& settings, const Updates& updates,
                   std::stop_token stop);

}  // namespace FineTuneData::DataInstallerJobs
