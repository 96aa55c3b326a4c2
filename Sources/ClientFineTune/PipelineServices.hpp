// The heavy services a fine-tuning run calls: the speech runtime, the dataset builder's cutting and
// mixing, the exporter and the engine. A run takes them as one value so that tests can replace any
// of them; real() gives the system's own.
#pragma once

#include <ClientFineTune/SpeechModel.hpp>
#include <DarrowvaneCore/Darrowvaneer.hpp>
#include <FineTuneData/ClientDataset.hpp>
#include <FineTuneData/ClientDatasetSummary.hpp>
#include <FineTuneData/Manifest.hpp>
#include <FineTuneData/ResourcePack.hpp>
#include <QuillmarkCore/FineTuneSettings.hpp>
#include <QuillmarkCore/ManifestRow.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace ClientFineTune {

struct PipelineServices {
    using Log = std::function<void(const std::string&)>;

    // Opens a runtime folder for checks and word timing (openRuntime). Blocks while loading.
    std::function<std::unique_ptr<SpeechModel>(const std::filesystem::path& runtime)> open;

    // Loads a runtime's models once and drops them (Transcriber::warm); may ignore `stop`.
    std::function<void(const std::filesystem::path& runtime, std::stop_token stop)> warm;

    // ClientDataset::clips.
    std::function<std::vector<FineTuneData::ClipRecord>(
        const FineTuneData::ClientDataset& dataset, const std::filesystem::path& from, const std::string& set,
        FineTuneData::WordTimestamper* timestamper, FineTuneData::ClientDataset::Summary& summary, const Log& log,
        std::stop_token stop)>
        clips;

    // ClientDataset::mixes.
    std::function<FineTuneData::ClientDataset::Mixes(
        const FineTuneData::ClientDataset& dataset, const std::vector<FineTuneData::ClipRecord>& train,
        const std::vector<FineTuneData::ClipRecord>& heldOut, const FineTuneData::ResourcePack& pack,
        FineTuneData::ClientDataset::Summary& summary)>
        mixes;

    // Exports the checkpoint's "model.safetensors" into a new runtime folder made from the template
    // (Darrowvaneer with the default mapping threshold); returns the per-tensor reports. The folder
    // exists only when the export succeeded.
    std::function<std::vector<DarrowvaneCore::Darrowvaneer::TensorReport>(
        const std::filesystem::path& checkpoint, const std::filesystem::path& templateRuntime,
        const std::filesystem::path& output, const Log& log, std::stop_token stop)>
        exportRuntime;

    // QuillmarkCore::FineTuning::run with save = true.
    std::function<void(const std::filesystem::path& source, std::span<const QuillmarkCore::ManifestRow> rows,
                       const std::filesystem::path& audioRoot, const std::filesystem::path& output,
                       const QuillmarkCore::FineTuneSettings& settings,
                       const std::map<std::string, nlohmann::json>& record, const Log& log,
                       const std::function<void(std::int64_t step, std::int64_t total, float loss)>& onStep,
                       const std::function<bool()>& shouldStop)>
        train;

    // The system's own services.
    static PipelineServices real();
};

}  // namespace ClientFineTune
