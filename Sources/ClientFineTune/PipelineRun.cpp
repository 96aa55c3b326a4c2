// The order of one run: configuration, data, base export with its warm-up, training, tuned export,
// checks, verdict, reports and package.
#include <ClientFineTune/BackgroundTask.hpp>
#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/ModelPackage.hpp>
#include <Platform/CancellationError.hpp>
#include <Platform/Files.hpp>
#include <utility>

namespace ClientFineTune {

namespace fs = std::filesystem;

// work is copied from the member configuration, which already holds the moved-in value, not from
// the moved-from argument.
FineTunePipeline::FineTunePipeline(PipelineConfiguration runConfiguration, PipelineEvents runEvents,
                                   PipelineServices services)
    : configuration(std::move(runConfiguration)),
      events(std::move(runEvents)),
      work(configuration.work),
      services_(std::move(services)) {}

// With no callback set, events are dropped.
void FineTunePipeline::send(const PipelineEvent& event) const {
    if (events) {
        events(event);
    }
}

void FineTunePipeline::stage(PipelineStage stage) const { send(PipelineEvent::stage(stage)); }

void FineTunePipeline::progress(PipelineStage stage, double fraction, const std::string& text) const {
    send(PipelineEvent::progress(stage, fraction, text));
}

void FineTunePipeline::log(const std::string& line) const { send(PipelineEvent::log(line)); }

PipelineReport FineTunePipeline::run(std::stop_token stop) {
    // The run folder and its configuration.json are written before any stage runs.
    fs::create_directories(work);
    configuration.write(work / "configuration.json");

    const FineTuneData::ClientDataset::Summary summary = prepareData(stop);
    const FineTuneData::ResourcePack pack(configuration.pack);
    // Links the resource pack into the run's data folder.
    FineTuneData::ClientDataset{work / "data", {}}.linkPack(pack);
    Platform::checkCancellation(stop);

    const fs::path checkpoint = work / "checkpoint";
    exportRuntime(configuration.baseCheckpoint, work / "base-runtime", baseExportStage(checkpoint), stop);
    // Loads the base runtime once while training runs, so the checks find it warm. Its failures are
    // never reported: the checks load what they need in any case. Leaving this scope in any way
    // stops and joins it.
    BackgroundTask<void> warmUp([warm = services_.warm, runtime = work / "base-runtime"](std::stop_token warmStop) {
        try {
            warm(runtime, warmStop);
        } catch (...) {
        }
    });
    Platform::checkCancellation(stop);

    const std::optional<double> trainingMinutes = trainModel(stop);
    Platform::checkCancellation(stop);
    exportRuntime(checkpoint, work / "runtime", PipelineStage::export_, stop);
    // On a stop the warm-up is cancelled before checkCancellation throws; otherwise wait blocks
    // until it finishes, so evaluation starts only after the warm-up has ended.
    if (stop.stop_requested()) {
        warmUp.cancel();
    }
    Platform::checkCancellation(stop);
    warmUp.wait();

    const FineTuneData::Verdict verdict = evaluate(stop);
    stage(PipelineStage::verdict);
    PipelineReport report;
    report.data = summary;
    report.verdict = verdict;
    report.runtime = (work / "runtime").string();
    report.trainingMinutes = trainingMinutes;
    // Only an accepted verdict gets a package; otherwise report.package stays empty, which also
    // selects the rejection line logged below.
    if (verdict.accepted) {
        progress(PipelineStage::verdict, 0.5, "packing the model");
        report.package = packageModel(report).string();
    }
    // Reports are written for accepted and rejected runs alike, after packing, so they carry the
    // package path when there is one.
    writeReports(report);
    for (const std::string& reason : verdict.reasons) {
        log(reason);
    }
    log(report.package ? "Accepted: install " + *report.package + " in Orvelin." : "Rejected: keep the base model.");
    return report;
}

// The JSON report is written first, then the Markdown text, each replacing its file atomically.
void FineTunePipeline::writeReports(const PipelineReport& report) const {
    report.write(work / "report.json");
    Platform::Files::writeAtomically(work / "report.md", markdown(report));
}

}  // namespace ClientFineTune
