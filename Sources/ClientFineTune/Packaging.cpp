// The model package of an accepted run, its provenance record, and the clean-up of a finished run.
#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/ModelPackage.hpp>
#include <ClientFineTune/PackageTexts.hpp>
#include <Platform/Files.hpp>
#include <Platform/Json.hpp>
#include <array>

namespace ClientFineTune {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Gives the file's last write time converted from the file clock to the system clock and cast to
// the pipeline clock's duration, or no value when the time cannot be read (a missing file
// included) instead of throwing.
std::optional<FineTunePipeline::Clock::time_point> modified(const fs::path& file) {
    std::error_code error;
    const fs::file_time_type time = fs::last_write_time(file, error);
    if (error) {
        return std::nullopt;
    }
    return std::chrono::time_point_cast<FineTunePipeline::Clock::duration>(std::chrono::file_clock::to_sys(time));
}

// With no comparison this gives an empty object rather than null, so "clientWER" and "generalWER"
// always hold an object; otherwise both error rates are cut to two decimals.
json werPair(const std::optional<FineTuneData::PairedComparison>& comparison) {
    if (!comparison) {
        return json::object();
    }
    return {{"base", PackageTexts::twoDecimals(comparison->baseWER)},
            {"fineTuned", PackageTexts::twoDecimals(comparison->candidateWER)}};
}

}  // namespace

// The checkpoint's TRAINING.json is tried first, then the tuned runtime's export report, and only
// then the current time, so repeated calls on a trained run give the same time and therefore the
// same package path.
FineTunePipeline::Clock::time_point FineTunePipeline::trainedAt() const {
    if (auto time = modified(work / "checkpoint" / "TRAINING.json")) {
        return *time;
    }
    if (auto time = modified(work / "runtime" / "export-report.json")) {
        return *time;
    }
    return Clock::now();
}

fs::path FineTunePipeline::package() const { return package(trainedAt()); }

fs::path FineTunePipeline::package(Clock::time_point trainedAt) const {
    return work / ModelPackage::fileName(trainedAt);
}

// When a package for this training time already exists it is returned as it is and nothing is
// written, so calling this again, as packageAndRecord may, does not rebuild it.
fs::path FineTunePipeline::packageModel(const PipelineReport& report) const {
    const Clock::time_point trained = trainedAt();
    const fs::path target = package(trained);
    if (fs::exists(target)) {
        return target;
    }
    const std::optional<FineTuneData::PairedComparison>& judged = report.verdict.judgedClient();
    ModelPackage::Descriptor descriptor;
    descriptor.version = PackageTexts::version(trained);
    descriptor.summary = PackageTexts::summarySentence(trained, report.data.trainHours, judged);

    const FineTuneData::RunPreferences& preferences = configuration.preferences;
    json source = {
        {"fineTune",
         {{"trained", PackageTexts::internetDateTime(trained)},
          {"recordings", report.data.recordings},
          {"trainingHours", PackageTexts::twoDecimals(report.data.trainHours)},
          {"goal", FineTuneData::rawValue(preferences.goal)},
          {"numbers", FineTuneData::rawValue(preferences.numbers)},
          {"epochs", configuration.training.epochs},
          {"learningRate", PackageTexts::shortestDecimal(configuration.training.learningRate)},
          {"rank", configuration.training.rank},
          {"clientWER", werPair(judged)},
          {"generalWER", werPair(report.verdict.guardSet)}}},
        {"baseModelID", descriptor.baseModelID},
    };
    try {
        source["base"] =
            Platform::Json::parse(Platform::Files::read(fs::path(configuration.baseRuntime) / "SOURCE.json"));
    } catch (const std::exception&) {
        // The base runtime's own provenance is optional; the package is complete without it.
    }
    // Packs the tuned runtime folder with the descriptor and the provenance record into the
    // package path.
    ModelPackage::write(work / "runtime", descriptor, source, target);
    return target;
}

// Packs first, then rewrites both reports so that report.json and report.md carry the package
// path.
PipelineReport FineTunePipeline::packageAndRecord(PipelineReport report) const {
    report.package = packageModel(report).string();
    writeReports(report);
    return report;
}

// The tuned runtime is kept only for an accepted run that has no package yet, since packageModel
// reads "runtime"; a rejected run, or one already packed, loses it with the other entries.
void FineTunePipeline::removeIntermediates(const fs::path& work, const PipelineReport& report) {
    std::vector<std::string> entries{"data", "checkpoint", "base-runtime", "clips", "held-out-input", "input"};
    if (!(report.verdict.accepted && !report.package)) {
        entries.emplace_back("runtime");
    }
    for (const std::string& entry : entries) {
        // remove_all removes a symbolic link itself and never descends through one, so the resource
        // pack linked as "data/pack" survives.
        std::error_code ignored;
        // Errors are ignored, so an entry that is already gone or cannot be removed does not stop
        // the clean-up of the rest.
        fs::remove_all(work / entry, ignored);
    }
    FineTunePipeline::removeHiddenPartials(work, ".");
}

}  // namespace ClientFineTune
