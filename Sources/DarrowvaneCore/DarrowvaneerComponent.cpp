// Rewriting one model folder of the staging copy: map its constants to sources, encode them in
// parallel, check them against the template, then write the new weight file and program text.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "DarrowvaneCore/ConcurrentResults.hpp"
#include "DarrowvaneCore/Darrowvaneer.hpp"
#include "DarrowvaneCore/ExportError.hpp"
#include "Platform/Files.hpp"

namespace DarrowvaneCore {
namespace {

namespace fs = std::filesystem;
using Component = WhisperTemplateMapping::Component;

// The shortest text that reads back as the same double, always with a decimal point or exponent
// ("0.73", "1.0", "1e+20", "inf", "nan").
std::string shortestText(double value) {
    if (std::isnan(value)) {
        return "nan";
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    if (std::isfinite(value) && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// Fails on the constant whose template difference is not finite (the first in program order) or,
// when all are finite, on the largest one above the threshold (the first of equal largest).
void checkDifferences(const std::vector<Darrowvaneer::TensorReport>& reports, Component component, double threshold) {
    const Darrowvaneer::TensorReport* worst = nullptr;
    for (const Darrowvaneer::TensorReport& report : reports) {
        if (!std::isfinite(report.templateDifference)) {
            worst = &report;
            break;
        }
        if (worst == nullptr || report.templateDifference > worst->templateDifference) {
            worst = &report;
        }
    }
    if (worst != nullptr && (!std::isfinite(worst->templateDifference) || worst->templateDifference > threshold)) {
        throw ExportError::template_(fmt::format("{}.{} \u2190 {} differs from the template by {}",
                                                 WhisperTemplateMapping::rawValue(component), worst->variable,
                                                 worst->source, shortestText(worst->templateDifference)));
    }
}

// The constant indices with the constants re-encoded from the largest tensors first, so that no
// large one starts late and leaves the other cores idle at the end.
std::vector<std::size_t> largestFirst(const std::vector<MILWeightOp>& weights,
                                      const std::map<std::string, WeightSource>& sources) {
    std::vector<std::int64_t> work(weights.size(), 0);
    std::vector<std::size_t> order(weights.size());
    for (std::size_t i = 0; i < weights.size(); ++i) {
        order[i] = i;
        const auto found = sources.find(weights[i].variable);
        if (found != sources.end() && !found->second.isTemplate()) {
            work[i] = weights[i].elementCount();
        }
    }
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return work[a] > work[b]; });
    return order;
}

struct BlobEntry {
    std::size_t constant;
    std::string argument;
    std::uint64_t offset;
};

// Every blob reference of every constant, ordered by the old record offset; equal offsets keep
// program order.
std::vector<BlobEntry> blobEntries(const std::vector<MILWeightOp>& weights) {
    std::vector<BlobEntry> entries;
    for (std::size_t i = 0; i < weights.size(); ++i) {
        for (const auto& [argument, blob] : weights[i].blobs) {
            entries.push_back({i, argument, blob.offset});
        }
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const BlobEntry& a, const BlobEntry& b) { return a.offset < b.offset; });
    return entries;
}

// Writes the new weight file: one blob per distinct referenced old offset, in offset order, with
// the new contents of re-encoded constants and the template's bytes for the others; points the
// program's references at the new offsets.
void writeWeights(MILProgram& program, std::vector<Darrowvaneer::Encoded>& encoded, const MILBlobReader& reader,
                  const fs::path& path) {
    const std::vector<MILWeightOp>& weights = program.weights();
    MILBlobWriter writer(path);
    std::map<std::uint64_t, std::uint64_t> newOffsets;
    for (const BlobEntry& entry : blobEntries(weights)) {
        const MILWeightOp& op = weights[entry.constant];
        Darrowvaneer::Encoded& constant = encoded[entry.constant];
        if (const auto shared = newOffsets.find(entry.offset); shared != newOffsets.end()) {
            if (!constant.blobs.empty()) {
                throw ExportError::template_(op.variable + " shares a blob with another constant");
            }
            program.rewrite(op, entry.argument, shared->second);
            continue;
        }
        std::uint64_t offset = 0;
        std::size_t bytes = 0;
        if (const auto blob = constant.blobs.find(entry.argument); blob != constant.blobs.end()) {
            offset = writer.append(blob->second.type, blob->second.bytes);
            bytes = blob->second.bytes.size();
            blob->second.bytes = {};
        } else {
            const auto [type, stored] = reader.view(entry.offset);
            offset = writer.append(type, stored);
            bytes = stored.size();
        }
        newOffsets[entry.offset] = offset;
        if (entry.argument == "nonzero_data") {
            program.rewrite(op, entry.argument, offset, static_cast<std::int64_t>(bytes / 2));
        } else {
            program.rewrite(op, entry.argument, offset);
        }
    }
    // Flushed on its own thread by the caller, while the next model is encoded.
    writer.finish(MILBlobWriter::Flush::byCaller);
}

}  // namespace

std::vector<Darrowvaneer::TensorReport> Darrowvaneer::exportComponent(Component component, const fs::path& modelFolder,
                                                                      const MILBlobReader& reader,
                                                                      std::stop_token stop) const {
    const fs::path programPath = modelFolder / "model.mil";
    const fs::path weightPath = modelFolder / "weights" / "weight.bin";
    MILProgram program(Platform::Files::read(programPath));
    const std::map<std::string, WeightSource> sources =
        WhisperTemplateMapping::sources(program, component, WhisperTemplateMapping::layerCount(program, component));

    const std::vector<MILWeightOp>& weights = program.weights();
    ConcurrentResults<Encoded> results(weights.size());
    OutlierLimitsMemo limits;
    forEachIndexInParallel(std::span<const std::size_t>(largestFirst(weights, sources)), stop, [&](std::size_t i) {
        results.set(i, [&] { return encode(weights[i], sources.at(weights[i].variable), component, reader, limits); });
    });
    std::vector<Encoded> encoded = results.values();

    std::vector<TensorReport> reports;
    for (const Encoded& constant : encoded) {
        if (constant.report) {
            reports.push_back(*constant.report);
        }
    }
    checkDifferences(reports, component, mappingThreshold);
    Platform::checkCancellation(stop);

    fs::path newWeightPath = weightPath;
    newWeightPath += ".new";
    writeWeights(program, encoded, reader, newWeightPath);
    fs::remove(weightPath);
    fs::rename(newWeightPath, weightPath);
    Platform::Files::writeAtomically(programPath, program.text());
    return reports;
}

}  // namespace DarrowvaneCore
