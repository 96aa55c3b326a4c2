// The exports of the base and the tuned checkpoint and the training between them.
#include <fmt/format.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/Files.hpp>
#include <Platform/Json.hpp>

namespace ClientFineTune {
namespace {

namespace fs = std::filesystem;
using Reports = std::vector<DarrowvaneCore::Darrowvaneer::TensorReport>;

}  // namespace

void FineTunePipeline::exportRuntime(const fs::path& from, const fs::path& to, PipelineStage reportStage,
                                     std::stop_token stop) {
    // The report is written only after a successful export, so its presence marks a finished
    // export, and the stage is skipped without being announced.
    if (fs::exists(to / "export-report.json")) {
        return;
    }
    stage(reportStage);
    std::error_code ignored;
    // Whatever an interrupted export left in the target folder is cleared before starting over.
    fs::remove_all(to, ignored);
    // Also removes hidden partial items named after the target folder from its parent.
    FineTunePipeline::removeHiddenPartials(to.parent_path(), "." + to.filename().string() + ".partial");

    // The exporter logs from its own threads: this callback touches nothing but the events callback.
    const PipelineEvents& send = events;
    const Reports reports = services_.exportRuntime(
        from, configuration.baseRuntime, to, [&send](const std::string& line) { send(PipelineEvent::log(line)); },
        stop);
    // The report is written atomically and only now, which is what makes the check at the top a
    // reliable completion marker.
    Platform::Files::writeAtomically(to / "export-report.json", Platform::Json::compact(nlohmann::json(reports)));
}

std::optional<double> FineTunePipeline::trainModel(std::stop_token stop) {
    const fs::path checkpoint = work / "checkpoint";
    // An already trained checkpoint returns no value, so a resumed run reports no training time.
    if (FineTunePipeline::trained(checkpoint)) {
        return std::nullopt;
    }
    stage(PipelineStage::training);
    const auto start = std::chrono::steady_clock::now();
    const fs::path manifest = work / "data" / "train.jsonl";
    const std::vector<QuillmarkCore::ManifestRow> rows = QuillmarkCore::ManifestRow::read(manifest);
    services_.train(
        configuration.baseCheckpoint, rows, work / "data", checkpoint, configuration.training,
        {{"manifest", manifest.string()}}, [this](const std::string& line) { log(line); },
        [this](std::int64_t step, std::int64_t total, float loss) {
            // The fraction is step over total: step 250 of 1000 gives 0.25, with a text such as
            // "step 250 of 1000, loss 0.412".
            progress(PipelineStage::training, static_cast<double>(step) / static_cast<double>(total),
                     fmt::format("step {} of {}, loss {:.3f}", step, total, loss));
        },
        [&stop] { return stop.stop_requested(); });
    // Elapsed steady-clock time in minutes: 90 seconds gives 1.5.
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 60;
}

}  // namespace ClientFineTune
