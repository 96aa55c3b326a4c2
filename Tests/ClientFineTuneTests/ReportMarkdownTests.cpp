// "report.md": golden texts of an accepted and a rejected report, and the formatting rules that
// a golden text does not show on its own.
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/Files.hpp>
#include <clocale>

namespace {

using ClientFineTune::FineTunePipeline;
using ClientFineTune::PipelineReport;
using FineTuneData::PairedComparison;

// Reads an expected text from the Golden folder in the source tree, which ORVELIN_SOURCE_DIR
// names, so the comparison does not depend on the build folder.
std::string golden(const std::string& name) {
    return Platform::Files::read(std::filesystem::path(ORVELIN_SOURCE_DIR) / "Tests" / "ClientFineTuneTests" /
                                 "Golden" / name);
}

// An accepted report with a package, training minutes, a guard comparison, silence figures, notes
// and transcript words set, so that the optional rows and lines appear. Values such as 12.3456 and
// 2.4567 test rounding.
PipelineReport accepted() {
    PipelineReport report;
    report.data.recordings = 12;
    report.data.trainClips = 340;
    report.data.trainHours = 2.4567;
    report.data.heldOutClips = 60;
    report.data.heldOutHours = 0.41;
    report.data.mixClips = 68;
    report.data.silentTrainClips = 0;
    report.data.transcriptWords = 5000;
    report.data.alignedWords = 4321;
    report.data.notes = {"Left out 2 copies of *other* recordings.", "Held out the last 15% of clips."};
    report.verdict.accepted = true;
    report.verdict.reasons = {"Client WER fell by 2.25 points.", "General speech held: +0.10 points."};
    report.verdict.client = PairedComparison{100, 12.3456, 10.1, -2.2456, -3.1, -1.4};
    report.verdict.clientAll = PairedComparison{120, 12.0, 10.0, -2.0, -2.9, -1.1};
    report.verdict.guardSet = PairedComparison{40, 8.0, 8.1, 0.1, -0.5, 0.7};
    report.verdict.droppedBase = 2.5;
    report.verdict.droppedCandidate = 2.5;
    report.verdict.silence = FineTuneData::Verdict::Silence{50, 4.0, 2.0, 10, 10.0, 20.0};
    report.verdict.brokenBase = 3;
    report.verdict.brokenCandidate = 1;
    report.runtime = "/runs/2026-12-16 10-00/runtime";
    report.package = "/runs/2026-12-16 10-00/Orvelin-2026-12-16-1030.orvelinmodel";
    report.trainingMinutes = 41.6;
    return report;
}

// Leaves the comparisons, package and training minutes unset, so the golden text shows a report
// with only the required parts.
PipelineReport rejected() {
    PipelineReport report;
    report.data.recordings = 3;
    report.data.trainClips = 55;
    report.data.trainHours = 0.2;
    report.data.heldOutClips = 10;
    report.data.heldOutHours = 0.04;
    report.verdict.accepted = false;
    report.runtime = "/runs/r/runtime";
    return report;
}

TEST(ReportMarkdown, AcceptedAndRejectedReportsMatchTheirGoldenTexts) {
    EXPECT_EQ(FineTunePipeline::markdown(accepted()), golden("report-accepted.md"));
    EXPECT_EQ(FineTunePipeline::markdown(rejected()), golden("report-rejected.md"));
}

TEST(ReportMarkdown, NumbersKeepTheirPointUnderACommaLocale) {
    // setlocale returns null when the locale is not installed; the test is then skipped rather
    // than failed.
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
        GTEST_SKIP() << "no Russian locale here";
    }
    const std::string text = FineTunePipeline::markdown(accepted());
    // The locale is restored before the check, so a failure here cannot leave the comma locale set
    // for later tests.
    std::setlocale(LC_ALL, "C");
    EXPECT_EQ(text, golden("report-accepted.md"));
}

// Each case changes one field of the accepted report, then expects one fragment to be present and
// one to be absent. An empty present string always matches, because find("") returns 0, and an
// empty absent string is not checked.
TEST(ReportMarkdown, RowsAndLinesFollowTheirRules) {
    struct Case {
        std::string name;
        std::function<void(PipelineReport&)> change;
        std::string present;
        std::string absent;
    };
    const std::vector<Case> cases{
        {"accepted without a package names the runtime", [](PipelineReport& r) { r.package.reset(); },
         "**Accepted.** For Orvelin: `/runs/2026-12-16 10-00/runtime`.\n", "orvelinmodel"},
        {"a zero difference keeps its sign",
         [](PipelineReport& r) { r.verdict.clientAll = PairedComparison{5, 1.0, 1.0, 0.0, 0.0, 0.0}; },
         "| Client, all (5 clips) | 1.00% | 1.00% | +0.00 (+0.00 to +0.00) |\n", ""},
        {"a zero rate difference keeps its sign", [](PipelineReport&) {},
         "| General speech: clips with no text | 2.5% | 2.5% | +0.0 |\n", ""},
        {"no transcript words, no long-recordings bullet", [](PipelineReport& r) { r.data.transcriptWords = 0; }, "",
         "Long recordings"},
        {"a music row follows the silence row even without music clips",
         [](PipelineReport& r) { r.verdict.silence = FineTuneData::Verdict::Silence{8, 0, 12.5, 0, 0, 0}; },
         "| Silence and noise: clips with text (8) | 0.0% | 12.5% | +12.5 |\n"
         "| Music: clips with text (0) | 0.0% | 0.0% | +0.0 |\n",
         ""},
        {"no guard comparison, no dropped-speech row", [](PipelineReport& r) { r.verdict.guardSet.reset(); }, "",
         "| General speech"},
        {"without training minutes the text ends with the broken outputs",
         [](PipelineReport& r) { r.trainingMinutes.reset(); }, "fine-tuned.\n", "Training took"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PipelineReport report = accepted();
        c.change(report);
        const std::string text = FineTunePipeline::markdown(report);
        EXPECT_NE(text.find(c.present), std::string::npos) << text;
        if (!c.absent.empty()) {
            EXPECT_EQ(text.find(c.absent), std::string::npos) << text;
        }
    }
    // The broken-outputs line must be the very end of the text once training minutes are gone; its
    // "1" is the brokenCandidate of the accepted report.
    PipelineReport noMinutes = accepted();
    noMinutes.trainingMinutes.reset();
    EXPECT_TRUE(FineTunePipeline::markdown(noMinutes).ends_with("1 fine-tuned.\n"));
}

}  // namespace
