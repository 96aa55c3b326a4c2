// The exporter: writes the weights of a checkpoint into a new runtime folder. It copies a template
// runtime and, inside the copy, re-encodes every weight constant of the audio encoder and the text
// decoder in the storage kind the template uses for it (dense half precision, palettized table or
// sparse), then writes a new weight file and program text per model. The mel model and every other
// file of the template are copied unchanged. The folder is built under a hidden staging name beside
// the output and moved into place only when complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "DarrowvaneCore/MILBlobFile.hpp"
#include "DarrowvaneCore/MILProgram.hpp"
#include "DarrowvaneCore/OutlierLimitsMemo.hpp"
#include "DarrowvaneCore/SafeTensors.hpp"
#include "DarrowvaneCore/WeightSource.hpp"
#include "DarrowvaneCore/WhisperTemplateMapping.hpp"

namespace DarrowvaneCore {

class Darrowvaneer {
public:
    // What happened to one re-encoded constant.
    struct TensorReport {
        std::string component;  // "AudioEncoder" or "TextDecoder"
        std::string variable;   // the constant's name in the program text
        // The checkpoint key, then " (inlier)" or " (outlier)" for a half, then " ᵀ" when transposed.
        std::string source;
        std::string kind;  // "const", "constexpr_lut_to_dense" or "constexpr_sparse_to_dense"
        std::int64_t elements = 0;
        // Relative difference of the template's values from the new values.
        double templateDifference = 0;
        // Relative difference of what the new encoding represents from the new values.
        double quantizationError = 0;
        // Outliers of the tensor when only one half of it is used.
        std::optional<std::int64_t> outliers;

        bool operator==(const TensorReport&) const = default;
    };

    // One constant's new blob contents by argument name, and its report; a constant that keeps the
    // template's values has neither.
    struct Encoded {
        std::map<std::string, MILBlobReader::Blob> blobs;
        std::optional<TensorReport> report;
    };

    // The mapping threshold is 0.5 and the log does nothing until the caller sets them.
    Darrowvaneer(std::shared_ptr<const SafeTensors> source, std::filesystem::path templateRuntime,
                 std::filesystem::path output);

    std::shared_ptr<const SafeTensors> source;
    // The template runtime folder; it may be, or lie under, a symbolic link. Never modified.
    std::filesystem::path template_;
    // The runtime folder to create; nothing may exist there yet.
    std::filesystem::path output;
    // The largest template difference any re-encoded constant may have.
    double mappingThreshold = 0.5;
    // Receives "<Component>: <seconds> s" once per finished model, on the calling thread.
    std::function<void(const std::string&)> log;

    // Performs the whole export and returns the reports: the audio encoder's in program order,
    // then the text decoder's. Blocks; encodes on a bounded pool of threads, one job per constant,
    // the largest first. Both new weight files are on the disk before the folder is moved into
    // place. Stale staging folders of this output (".<name>.partial-...") are removed first. A stop
    // requested on the token is honoured between constants and between steps and ends in
    // Platform::CancellationError. On any failure nothing exists under the output name, the
    // staging folder is removed and the template is untouched. Throws ExportError (see the
    // texts below and those of the readers and the mapping), Platform::FileError and
    // std::filesystem::filesystem_error for file system failures.
    std::vector<TensorReport> run(std::stop_token stop = {}) const;

    // Copies the template folder (links in its path resolved, links inside it kept as links) to
    // the destination, which must not exist, then makes both models' folders, "weights" folders,
    // weight files and program texts real entries, so no later write reaches the template. The
    // two models' weight files are left out where they are plain files in real folders of the
    // template: the export reads the template's and writes new ones, so copying them would only
    // cost time. Throws std::filesystem::filesystem_error.
    static void copyTemplate(const std::filesystem::path& templateRuntime, const std::filesystem::path& destination);

    // Replaces a symbolic link at the location by a copy of what it points at; anything else is
    // left alone. Throws std::filesystem::filesystem_error.
    static void replaceLinkWithCopy(const std::filesystem::path& location);

    // Rewrites one model folder of the staging copy, with the template's weight file read by
    // `templateWeights`, and returns its reports.
    std::vector<TensorReport> exportComponent(WhisperTemplateMapping::Component component,
                                              const std::filesystem::path& modelFolder,
                                              const MILBlobReader& templateWeights, std::stop_token stop) const;

    // The new blobs and the report of one constant; pure apart from reading the tensor and the
    // template's blobs, and from sharing a tensor's outlier limits through `limits`.
    Encoded encode(const MILWeightOp& op, const WeightSource& weightSource, WhisperTemplateMapping::Component component,
                   const MILBlobReader& reader, OutlierLimitsMemo& limits) const;
};

// A report as a JSON object with the field names as keys; "outliers" only when present. Non-finite
// differences are written as the strings "inf", "-inf" and "nan", since JSON has no such numbers.
void to_json(nlohmann::json& json, const Darrowvaneer::TensorReport& report);
// Reads a report strictly: every key but "outliers" is required (a null "outliers" is absent),
// other keys are ignored. Throws Platform::JsonError.
void from_json(const nlohmann::json& json, Darrowvaneer::TensorReport& report);

}  // namespace DarrowvaneCore
