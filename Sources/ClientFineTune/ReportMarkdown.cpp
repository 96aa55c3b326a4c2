// "report.md": the report for people, in English Markdown. Numbers are formatted with fmt, which
// writes a decimal point whatever the process's locale.
#include <fmt/format.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <string_view>
#include <vector>

namespace ClientFineTune {
namespace {

using Lines = std::vector<std::string>;

void row(Lines& lines, std::string_view label, const std::optional<FineTuneData::PairedComparison>& comparison) {
    if (!comparison) {
        return;
    }
    lines.push_back(fmt::format("| {} ({} clips) | {:.2f}% | {:.2f}% | {:+.2f} ({:+.2f} to {:+.2f}) |", label,
                                comparison->clips, comparison->baseWER, comparison->candidateWER,
                                comparison->difference, comparison->low, comparison->high));
}

// The last column is tuned minus base, signed, with one decimal: base 3.0 and tuned 1.5 give
// "-1.5".
void rateRow(Lines& lines, std::string_view label, double base, double tuned) {
    lines.push_back(fmt::format("| {} | {:.1f}% | {:.1f}% | {:+.1f} |", label, base, tuned, tuned - base));
}

}  // namespace

// Collects the report as lines and joins them with a newline after each, so the text always ends
// with one.
std::string FineTunePipeline::markdown(const PipelineReport& report) {
    const FineTuneData::Verdict& verdict = report.verdict;
    const FineTuneData::ClientDataset::Summary& data = report.data;
    Lines lines{"# Fine-tuning report", ""};
    if (verdict.accepted) {
        // The package is named when present; otherwise the runtime is shown in its place.
        lines.push_back("**Accepted.** For Orvelin: `" + report.package.value_or(report.runtime) + "`.");
    } else {
        lines.emplace_back("**Rejected.** Keep the base model.");
    }
    lines.emplace_back("");
    for (const std::string& reason : verdict.reasons) {
        lines.push_back("- " + reason);
    }
    lines.insert(lines.end(), {"", "## Data", ""});
    lines.push_back(fmt::format("- {} recordings, {} clips ({:.1f} h) for training, {} ({:.1f} h) held out.",
                                data.recordings, data.trainClips, data.trainHours, data.heldOutClips,
                                data.heldOutHours));
    lines.push_back(
        fmt::format("- Mixed in: {} general clips, {} clips without speech.", data.mixClips, data.silentTrainClips));
    // The alignment share is left out when there were no transcript words, so the division never
    // has a zero denominator.
    if (data.transcriptWords > 0) {
        lines.push_back(
            fmt::format("- Long recordings: {:.0f}% of transcript words aligned into clips.",
                        100.0 * static_cast<double>(data.alignedWords) / static_cast<double>(data.transcriptWords)));
    }
    for (const std::string& note : data.notes) {
        lines.push_back("- " + note);
    }
    lines.insert(lines.end(), {"", "## Checks", "", "| Set | Base | Fine-tuned | Difference (95% interval) |",
                               "|---|---:|---:|---|"});
    row(lines, "Client, without digits", verdict.client);
    row(lines, "Client, all", verdict.clientAll);
    row(lines, "General speech", verdict.guardSet);
    // The rate of emptied clips depends on the general speech set, so it is shown only when that
    // comparison exists.
    if (verdict.guardSet) {
        rateRow(lines, "General speech: clips with no text", verdict.droppedBase, verdict.droppedCandidate);
    }
    if (verdict.silence) {
        const FineTuneData::Verdict::Silence& silence = *verdict.silence;
        rateRow(lines, fmt::format("Silence and noise: clips with text ({})", silence.clips), silence.base,
                silence.candidate);
        rateRow(lines, fmt::format("Music: clips with text ({})", silence.music), silence.baseMusic,
                silence.candidateMusic);
    }
    // The leading newline puts a blank line after the table rows, which ends the Markdown table
    // before this sentence.
    lines.push_back(fmt::format("\nBroken outputs on client clips: {} base, {} fine-tuned.", verdict.brokenBase,
                                verdict.brokenCandidate));
    // Omitted when the training time is unknown.
    if (report.trainingMinutes) {
        lines.push_back(fmt::format("Training took {:.0f} min.", *report.trainingMinutes));
    }
    std::string text;
    for (const std::string& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

}  // namespace ClientFineTune
