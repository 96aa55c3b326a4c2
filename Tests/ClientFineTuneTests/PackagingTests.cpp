// The package's summary sentence and provenance numbers, and the clean-up of a finished run.
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <ClientFineTune/ModelPackage.hpp>
#include <ClientFineTune/PackageTexts.hpp>
#include <Platform/ExternalProgram.hpp>
#include <cstdlib>
#include <ctime>

#include "FakeRun.hpp"

namespace {

namespace fs = std::filesystem;
using ClientFineTune::FineTunePipeline;
namespace PackageTexts = ClientFineTune::PackageTexts;

// Local time is UTC for the date texts of these tests.
class UtcZone {
public:
    // Remembers any TZ already set so the destructor can restore it; `tzset` makes the C time
    // functions pick up the new zone at once.
    UtcZone() {
        if (const char* zone = std::getenv("TZ")) {
            saved_ = zone;
        }
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    // Restores the earlier TZ, or unsets it when none was set, so later tests in the process see
    // the zone they started with.
    ~UtcZone() {
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    // This is empty when TZ was unset at construction, which tells the destructor to unset rather
    // than restore.
    std::optional<std::string> saved_;
};

// 16 December 2026, 09:05:07 UTC.
const PackageTexts::Clock::time_point trainedAt = PackageTexts::Clock::from_time_t(1797411907);

// `hoursText` shows under an hour as whole minutes, never fewer than one. An hour or more shows as
// hours with at most one decimal, dropping a trailing ".0". For example, 0.4 h is 24 min, 0.9999 h
// rounds to 60 min rather than switching to hours, 1.04 h is 1 h, 2.94 h is 2.9 h and 2.96 h is 3
// h.
TEST(PackageTexts, HoursOfTrainingAudio) {
    struct Case {
        double hours;
        std::string text;
    };
    const std::vector<Case> cases{
        {0.0, "1 мин"}, {0.004, "1 мин"}, {0.4, "24 мин"}, {0.5, "30 мин"}, {0.9999, "60 мин"},
        {1.0, "1 ч"},   {1.04, "1 ч"},    {2.94, "2.9 ч"}, {2.96, "3 ч"},   {12.5, "12.5 ч"},
    };
    for (const Case& c : cases) {
        // Tags each failure with its hours value, since all cases share one loop.
        SCOPED_TRACE(c.hours);
        EXPECT_EQ(PackageTexts::hoursText(c.hours), c.text);
    }
}

// The dates are formatted in local time, so the `UtcZone` guard pins local time to UTC for the
// expected texts.
TEST(PackageTexts, SummarySentenceVersionAndDates) {
    const UtcZone utc;
    // With a comparison, the sentence adds both word error rates rounded to one decimal, tuned
    // first: 8.06 becomes 8.1% and 12.44 becomes 12.4%.
    EXPECT_EQ(
        PackageTexts::summarySentence(trainedAt, 2.5, FineTuneData::PairedComparison{40, 12.44, 8.06, -4.38, -6, -2}),
        "Дообучена 16.12.26 на 2.5 ч ваших записей: ошибок в словах на них 8.1% вместо 12.4%.");
    // Without a comparison, the sentence ends after the amount of audio; 0.004 h still shows as 1
    // min.
    EXPECT_EQ(PackageTexts::summarySentence(trainedAt, 0.004, std::nullopt),
              "Дообучена 16.12.26 на 1 мин ваших записей.");
    // The version keeps hours and minutes but drops the seconds.
    EXPECT_EQ(PackageTexts::version(trainedAt), "2026.12.16-0905");
    // The 800 ms are dropped rather than rounded up, and the text ends in Z for UTC.
    EXPECT_EQ(PackageTexts::internetDateTime(trainedAt + std::chrono::milliseconds(800)), "2026-12-16T09:05:07Z");
}

TEST(PackageTexts, ProvenanceNumbersSerialiseWithTheirDecimalDigits) {
    EXPECT_EQ(nlohmann::json(PackageTexts::twoDecimals(2.3456)).dump(), "2.35");
    EXPECT_EQ(nlohmann::json(PackageTexts::twoDecimals(12.0)).dump(), "12.0");
    EXPECT_EQ(nlohmann::json(PackageTexts::shortestDecimal(1e-4F)).dump(), "0.0001");
    EXPECT_EQ(nlohmann::json(PackageTexts::shortestDecimal(5e-5F)).dump(), "5e-05");
}

// The package's provenance record and descriptor, read back with the unzip program.
TEST(PackageModel, ProvenanceNamesTheRunAndCarriesTheBaseRuntimesOwnRecordWhenItReads) {
    // Each case plants a `SOURCE.json` in the base runtime folder, or plants none, and checks how
    // it reaches the package.
    struct Case {
        std::string name;
        std::optional<std::string> baseSource;  // "SOURCE.json" of the base runtime folder
        std::optional<nlohmann::json> base;
    };
    // Text that parses as JSON is carried over whatever its type, so a bare string counts.
    // Unparseable text is left out, like a missing file.
    const std::vector<Case> cases{
        {"no base record", std::nullopt, std::nullopt},
        {"a base record", R"({"model": "base/v2", "size": [1, 2]})",
         nlohmann::json{{"model", "base/v2"}, {"size", {1, 2}}}},
        {"a base record that is not JSON", "{model", std::nullopt},
        {"a base record that is a text", R"("plain")", nlohmann::json("plain")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        // The base model mishears every clip whose id starts with "check", while the tuned model
        // hears it right. Client WER therefore goes from 100 to 0, and the run is accepted and
        // packaged.
        run.hear = [](const std::string& model, const FineTuneData::ClipRecord& clip) {
            return model == "base" && clip.id.starts_with("check") ? "не то" : clip.text;
        };
        if (c.baseSource) {
            // The record is written before `run()` so that the packaging step finds it in the
            // installed base runtime.
            Platform::Files::writeAtomically(run.folder / "base-runtime-installed" / "SOURCE.json", *c.baseSource);
        }
        const ClientFineTune::PipelineReport report = run.run();
        ASSERT_TRUE(report.package.has_value());
        const auto source =
            nlohmann::json::parse(Platform::runExternalProgram({"unzip", "-p", *report.package, "SOURCE.json"}));
        const auto& fineTune = source.at("fineTune");
        EXPECT_EQ(fineTune.at("recordings"), 50);
        // The dumped text is compared so that the decimal form is checked, not just the value; the
        // same holds for epochs and learning rate below.
        EXPECT_EQ(fineTune.at("trainingHours").dump(), "0.03");
        EXPECT_EQ(fineTune.at("goal"), "balanced");
        EXPECT_EQ(fineTune.at("numbers"), "keepModel");
        EXPECT_EQ(fineTune.at("epochs").dump(), "2.0");
        EXPECT_EQ(fineTune.at("learningRate").dump(), "0.0001");
        EXPECT_EQ(fineTune.at("rank"), 32);
        EXPECT_EQ(fineTune.at("clientWER"), (nlohmann::json{{"base", 100.0}, {"fineTuned", 0.0}}));
        EXPECT_EQ(fineTune.at("generalWER"), (nlohmann::json{{"base", 0.0}, {"fineTuned", 0.0}}));
        EXPECT_TRUE(fineTune.at("trained").get<std::string>().ends_with("Z"));
        EXPECT_EQ(source.at("baseModelID"), ClientFineTune::ModelPackage::Descriptor().baseModelID);
        // "base" is present exactly when the planted record parsed as JSON.
        EXPECT_EQ(source.contains("base"), c.base.has_value());
        if (c.base) {
            EXPECT_EQ(source.at("base"), *c.base);
        }
        const auto descriptor =
            nlohmann::json::parse(Platform::runExternalProgram({"unzip", "-p", *report.package, "model.json"}));
        const std::string summary = descriptor.at("summary");
        EXPECT_TRUE(summary.starts_with("Дообучена ")) << summary;
        // The same audio that the record rounds to 0.03 h reads as 2 min here, and the WERs of 100
        // and 0 read as 100.0% and 0.0%.
        EXPECT_TRUE(summary.ends_with(" на 2 мин ваших записей: ошибок в словах на них 0.0% вместо 100.0%."))
            << summary;
        // The descriptor's version comes from the same `trainedAt` that the pipeline reports.
        EXPECT_EQ(descriptor.at("version"), PackageTexts::version(run.pipeline().trainedAt()));
    }
}

// The verdict and package are overwritten after the run, reaching each case without training
// again.
TEST(RemoveIntermediates, KeepsTheReportsResultsPackageAndTheResourcePack) {
    struct Case {
        std::string name;
        bool accepted;
        bool packaged;
        bool runtimeStays;
    };
    // The runtime folder is kept only for an accepted run still waiting for its package, since
    // packaging needs it later; a rejected or packaged run drops it.
    const std::vector<Case> cases{
        {"rejected", false, false, false},
        {"accepted without a package yet", true, false, true},
        {"accepted and packaged", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeRun run;
        ClientFineTune::PipelineReport report = run.run();
        report.verdict.accepted = c.accepted;
        if (c.packaged) {
            // Any file at the package path serves here; clean-up must only leave it in place.
            report.package = (run.work / "Orvelin-2026-12-16-0905.orvelinmodel").string();
            Platform::Files::writeAtomically(*report.package, "package");
        }
        // These are leftovers of an interrupted run: an input folder, a numbered partial runtime
        // and a partial report, all of which must go.
        fs::create_directories(run.work / "input");
        fs::create_directories(run.work / ".runtime.partial-3");
        Platform::Files::writeAtomically(run.work / ".report.json.partial", "{");

        FineTunePipeline::removeIntermediates(run.work, report);
        for (const char* entry :
             {"data", "checkpoint", "base-runtime", "input", ".runtime.partial-3", ".report.json.partial"}) {
            // `symlink_status` sees a link even when its target is gone, so a leftover link into
            // the pack would still fail here.
            EXPECT_FALSE(fs::exists(fs::symlink_status(run.work / entry))) << entry;
        }
        EXPECT_EQ(fs::exists(run.work / "runtime"), c.runtimeStays);
        // The run's configuration, reports and results stay whatever the verdict.
        for (const char* entry : {"configuration.json", "report.json", "report.md", "results/base-guard.jsonl"}) {
            EXPECT_TRUE(fs::exists(run.work / entry)) << entry;
        }
        if (report.package) {
            EXPECT_TRUE(fs::exists(*report.package));
        }
        // The pack was linked inside "data"; the clean-up removed the link, not the pack.
        EXPECT_TRUE(fs::exists(run.pack / "guard.jsonl"));
        EXPECT_TRUE(fs::exists(run.pack / "silence-test.jsonl"));
    }
}

// Simulates a run that was accepted but stopped before packaging, then packages it afterwards with
// `packageAndRecord`.
TEST(PackageAndRecord, PackagesAFinishedRunAfterwardsAndRewritesBothReports) {
    FakeRun run;
    run.hear = [](const std::string& model, const FineTuneData::ClipRecord& clip) {
        return model == "base" && clip.id.starts_with("check") ? "не то" : clip.text;
    };
    ClientFineTune::PipelineReport report = run.run();
    ASSERT_TRUE(report.package.has_value());
    // As if the run had ended before packaging: no package and reports without one.
    fs::remove(*report.package);
    report.package.reset();
    report.write(run.work / "report.json");

    // Clean-up runs first, so packaging must work from what clean-up keeps, including the export
    // report under runtime.
    FineTunePipeline::removeIntermediates(run.work, report);
    ASSERT_TRUE(fs::exists(run.work / "runtime" / "export-report.json"));
    const ClientFineTune::PipelineReport packaged = run.pipeline().packageAndRecord(report);
    ASSERT_TRUE(packaged.package.has_value());
    EXPECT_TRUE(fs::is_regular_file(*packaged.package));
    // `packageAndRecord` returns the report with its package set and rewrites both `report.json`
    // and `report.md` from it.
    EXPECT_EQ(ClientFineTune::PipelineReport::read(run.work / "report.json"), packaged);
    EXPECT_EQ(Platform::Files::read(run.work / "report.md"), FineTunePipeline::markdown(packaged));

    // Now that a package exists, a second clean-up removes the runtime and keeps the package.
    FineTunePipeline::removeIntermediates(run.work, packaged);
    EXPECT_FALSE(fs::exists(run.work / "runtime"));
    EXPECT_TRUE(fs::is_regular_file(*packaged.package));
}

// Deleting the text decoder model from the runtime makes packaging throw; `report.json` must stay
// byte for byte as it was.
TEST(PackageAndRecord, AFailedPackagingLeavesTheReportsAlone) {
    FakeRun run;
    ClientFineTune::PipelineReport report = run.run();
    const std::string before = Platform::Files::read(run.work / "report.json");
    fs::remove_all(run.work / "runtime" / "TextDecoder.mlmodelc");
    EXPECT_THROW(run.pipeline().packageAndRecord(report), ClientFineTune::ModelPackage::PackageError);
    EXPECT_EQ(Platform::Files::read(run.work / "report.json"), before);
}

// `trainedAt` is worked out anew on each call, so marker files written after the pipeline was made
// change its answer.
TEST(TrainedAt, FallsBackFromTheTrainingMarkerToTheExportMarkerToNow) {
    FakeRun run;
    auto pipeline = run.pipeline();
    const auto before = FineTunePipeline::Clock::now();
    // With neither marker present it is the current time; the one-second margin allows for clock
    // granularity.
    EXPECT_GE(pipeline.trainedAt(), before - std::chrono::seconds(1));

    const auto exported = fs::file_time_type::clock::now() - std::chrono::hours(48);
    Platform::Files::writeAtomically(run.work / "runtime" / "export-report.json", "[]");
    // The export report's modification time, set 48 hours back, is used; the 47-hour bound leaves
    // some slack.
    fs::last_write_time(run.work / "runtime" / "export-report.json", exported);
    EXPECT_LT(pipeline.trainedAt(), before - std::chrono::hours(47));

    const auto trained = fs::file_time_type::clock::now() - std::chrono::hours(72);
    Platform::Files::writeAtomically(run.work / "checkpoint" / "TRAINING.json", "{}");
    // Once present, the training marker in the checkpoint folder takes precedence over the export
    // report.
    fs::last_write_time(run.work / "checkpoint" / "TRAINING.json", trained);
    EXPECT_LT(pipeline.trainedAt(), before - std::chrono::hours(71));
    // The package path lies directly inside the work folder.
    EXPECT_EQ(pipeline.package().parent_path(), run.work);
}

}  // namespace
