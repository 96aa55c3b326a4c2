// The readers a run uses to see what its folder already holds.
#include <set>
#include <system_error>

#include "ClientFineTune/FineTunePipeline.hpp"
#include "Platform/Files.hpp"

namespace ClientFineTune {

namespace fs = std::filesystem;

// A checkpoint counts as trained once TRAINING.json exists in it; an error while checking counts
// as not trained.
bool FineTunePipeline::trained(const fs::path& checkpoint) {
    std::error_code ec;
    return fs::exists(checkpoint / "TRAINING.json", ec);
}

// The stage a run resumes from: export when training finished, else training.
PipelineStage FineTunePipeline::baseExportStage(const fs::path& checkpoint) {
    return trained(checkpoint) ? PipelineStage::export_ : PipelineStage::training;
}

// Reads one encoded clip per line; empty lines and lines that fail to decode are skipped, and a
// last line without a newline is still read.
std::vector<FineTuneEvaluation::TranscribedClip> FineTunePipeline::read(const fs::path& results) {
    const std::string bytes = Platform::Files::read(results);
    std::vector<FineTuneEvaluation::TranscribedClip> clips;
    std::size_t start = 0;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) {
            end = bytes.size();
        }
        if (end > start) {
            if (auto clip =
                    FineTuneEvaluation::TranscribedClip::decode(std::string_view(bytes).substr(start, end - start))) {
                clips.push_back(std::move(*clip));
            }
        }
        // After the last line `start` passes the end, which ends the loop.
        start = end + 1;
    }
    return clips;
}

// True when the results file is absent or any clip's id is not among the decoded sample IDs; an
// empty clip list with an existing file gives false.
bool FineTunePipeline::missing(const std::vector<FineTuneData::ClipRecord>& clips, const fs::path& results) {
    std::error_code ec;
    if (!fs::exists(results, ec)) {
        return true;
    }
    std::set<std::string> done;
    for (auto& clip : read(results)) {
        done.insert(std::move(clip.sampleID));
    }
    for (const auto& clip : clips) {
        if (!done.contains(clip.id)) {
            return true;
        }
    }
    return false;
}

// Entries are gathered first and removed afterwards, so removal never disturbs the listing; a
// listing error ends the search early and removal errors are ignored.
void FineTunePipeline::removeHiddenPartials(const fs::path& folder, std::string_view prefix) {
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(prefix) && Platform::Files::isPartialName(name)) {
            doomed.push_back(it->path());
        }
    }
    for (const auto& path : doomed) {
        fs::remove_all(path, ec);
    }
}

// Maps each clip id to its kind, or "" when it has none; for a repeated id emplace keeps the first
// record.
std::map<std::string, std::string> FineTunePipeline::kinds(const std::vector<FineTuneData::ClipRecord>& silenceTest) {
    std::map<std::string, std::string> kinds;
    for (const auto& record : silenceTest) {
        kinds.emplace(record.id, record.kind.value_or(""));
    }
    return kinds;
}

}  // namespace ClientFineTune
