/*
 * Fills every service slot with the system's implementations: runtime opening, warm-up, the
 * dataset builder's clip cutting and mixing, the exporter and the training engine. Most lambdas
 * only forward their arguments to the real call. The warm-up ignores its stop token, and training
 * passes true for the save flag.
 */
#include <ClientFineTune/PipelineServices.hpp>
#include <DarrowvaneCore/SafeTensors.hpp>
#include <FineTuneEvaluation/Transcriber.hpp>
#include <QuillmarkCore/FineTuningRun.hpp>

namespace ClientFineTune {

PipelineServices PipelineServices::real() {
    PipelineServices services;
    services.open = openRuntime;
    services.warm = [](const std::filesystem::path& runtime, std::stop_token) {
        FineTuneEvaluation::Transcriber::warm(runtime);
    };
    services.clips = [](const FineTuneData::ClientDataset& dataset, const std::filesystem::path& from,
                        const std::string& set, FineTuneData::WordTimestamper* timestamper,
                        FineTuneData::ClientDataset::Summary& summary, const Log& log,
                        std::stop_token stop) { return dataset.clips(from, set, timestamper, summary, log, stop); };
    services.mixes =
        [](const FineTuneData::ClientDataset& dataset, const std::vector<FineTuneData::ClipRecord>& trainClips,
           const std::vector<FineTuneData::ClipRecord>& heldOut, const FineTuneData::ResourcePack& pack,
           FineTuneData::ClientDataset::Summary& summary) { return dataset.mixes(trainClips, heldOut, pack, summary); };
    services.exportRuntime = [](const std::filesystem::path& checkpoint, const std::filesystem::path& templateRuntime,
                                const std::filesystem::path& output, const Log& log, std::stop_token stop) {
        // The exporter reads the checkpoint's "model.safetensors" through a shared read-only
        // handle and writes a runtime built from the template into output; its log is attached
        // before run so that every message reaches the caller.
        DarrowvaneCore::Darrowvaneer exporter(
            std::make_shared<const DarrowvaneCore::SafeTensors>(checkpoint / "model.safetensors"), templateRuntime,
            output);
        exporter.log = log;
        return exporter.run(stop);
    };
    services.train = [](const std::filesystem::path& source, std::span<const QuillmarkCore::ManifestRow> rows,
                        const std::filesystem::path& audioRoot, const std::filesystem::path& output,
                        const QuillmarkCore::FineTuneSettings& settings,
                        const std::map<std::string, nlohmann::json>& record, const Log& log,
                        const std::function<void(std::int64_t, std::int64_t, float)>& onStep,
                        const std::function<bool()>& shouldStop) {
        // The true argument is the save flag the header names.
        QuillmarkCore::FineTuning::run(source, rows, audioRoot, output, settings, record, true, log, onStep,
                                       shouldStop);
    };
    return services;
}

}  // namespace ClientFineTune
