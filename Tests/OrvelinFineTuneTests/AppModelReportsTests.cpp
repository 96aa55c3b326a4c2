// Saved runs: opening a report, packing an accepted run afterwards (with the real package writer
// on a generated runtime), clean-up of leftovers, and deleting runs.
#include <gtest/gtest.h>

#include "ClientFineTune/FineTunePipeline.hpp"
#include "DarrowvaneCore/TemplateRuntimeGenerator.hpp"
#include "MakeTinyCheckpoint/TinyCheckpoint.hpp"
#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"

using namespace OrvelinFineTune;
using ClientFineTune::PipelineReport;
namespace fs = std::filesystem;

namespace {

// One tiny checkpoint's runtime, made once for the suite and copied into run folders.
class AppModelReports : public ::testing::Test {
protected:
    // Builds one tiny checkpoint and its generated runtime for the whole suite. It also writes an
    // empty export report there. finishedRun copies this runtime into run folders.
    static void SetUpTestSuite() {
        runtime_ = new TempFolder("model-reports-runtime");
        MakeTinyCheckpoint::write(*runtime_ / "checkpoint", {});
        DarrowvaneCore::TemplateRuntimeGenerator::generate({*runtime_ / "checkpoint", *runtime_ / "runtime", 4, {}});
        Platform::Files::writeAtomically(*runtime_ / "runtime" / "export-report.json", "[]");
    }
    // Deletes the shared folder and resets the pointer, so a later suite setup starts clean.
    static void TearDownTestSuite() {
        delete runtime_;
        runtime_ = nullptr;
    }

    // A finished run in the runs folder; an accepted one without a package holds a tuned runtime.
    RunStore::SavedRun finishedRun(const std::string& name, bool accepted, bool withRuntime = true) {
        const fs::path folder = RunStore::root() / name;
        PipelineReport report;
        report.verdict.accepted = accepted;
        // The report names folder/runtime even when withRuntime is false and that folder does not
        // exist.
        report.runtime = (folder / "runtime").string();
        report.data.recordings = 12;
        report.data.trainHours = 2.5;
        fixture_.savedRun(name, fixture_.folders() / "Записи", report);
        // Without a runtime folder, opening the run has nothing to pack. Tests that need packing
        // create the folder themselves.
        if (withRuntime) {
            fs::copy(*runtime_ / "runtime", folder / "runtime", fs::copy_options::recursive);
        }
        // The saved run is dereferenced unchecked, so savedRun must already have written a
        // readable run.
        return *RunStore::saved(folder);
    }

    ModelFixture fixture_;
    static TempFolder* runtime_;
};

TempFolder* AppModelReports::runtime_ = nullptr;

// A packing that waits until the test lets it go, then fails or succeeds as the test said.
class HeldPacking {
public:
    // Replaces the fake pipeline's pack with a lambda that captures this, so the object must
    // outlive every pack call. Each call blocks until release, and released_ is never reset, so
    // later calls pass straight through.
    explicit HeldPacking(ModelFakes::FakePipeline& pipeline) {
        pipeline.pack = [this](const ClientFineTune::PipelineConfiguration& configuration,
                               const PipelineReport& report) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return released_; });
            if (failure_) {
                std::rethrow_exception(failure_);
            }
            // On success it only names a package under the run's work folder and writes no file.
            auto packed = report;
            packed.package = configuration.work + "/packed.orvelinmodel";
            return packed;
        };
    }
    // Stores the outcome and the release flag under the lock, then wakes waiting packs after
    // unlocking. nullptr means the packs succeed.
    void release(std::exception_ptr failure = nullptr) {
        {
            const std::lock_guard lock(mutex_);
            failure_ = std::move(failure);
            released_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool released_ = false;
    std::exception_ptr failure_;
};

}  // namespace

// With report.json gone, the error names the run, and the screen, work and report stay as they
// were.
TEST_F(AppModelReports, AnUnreadableReportIsReportedAndNothingElseChanges) {
    AppModel& model = fixture_.make();
    const auto run = finishedRun("2026-11-01 10-00-00", false, false);
    fs::remove(run.folder / "report.json");
    model.openReport(run);
    EXPECT_EQ(model.savedRunError(), "Итог запуска 2026-11-01 10-00-00 не читается: файл отчёта повреждён.");
    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    EXPECT_FALSE(model.work());
    EXPECT_FALSE(model.report());
}

TEST_F(AppModelReports, AnAcceptedRunWithoutAPackageIsPackedOnceWhenOpened) {
    AppModel& model = fixture_.make();
    const auto run = finishedRun("2026-11-01 10-00-00", true);
    int packingNotices = 0;
    QObject::connect(&model, &AppModel::packingFoldersChanged, [&] { ++packingNotices; });

    model.openReport(run);
    EXPECT_EQ(model.screen(), AppModel::Screen::result);
    EXPECT_TRUE(model.packing());
    EXPECT_TRUE(model.busy());
    model.openReport(run);
    ASSERT_TRUE(fixture_.until([&] { return !model.packing(); }));
    EXPECT_EQ(fixture_.pipeline.packs(), 1);
    EXPECT_EQ(packingNotices, 2);
    EXPECT_FALSE(model.packingError());
    ASSERT_TRUE(model.report());
    ASSERT_TRUE(model.report()->package);
    EXPECT_TRUE(fs::is_regular_file(*model.report()->package));
    EXPECT_EQ(fs::path(*model.report()->package).parent_path(), run.folder);
    EXPECT_EQ(PipelineReport::read(run.folder / "report.json").package, model.report()->package);
    EXPECT_TRUE(fixture_.until([&] { return !fs::exists(run.folder / "runtime"); }));
    EXPECT_FALSE(model.busy());
}

// The first run's packing ends only after a second run is shown. The shown report stays the same
// and no packingError is set, and a failure appears only as a "packing <run name>: message" log
// line.
TEST_F(AppModelReports, APackingThatEndsWhileAnotherRunIsShownChangesOnlyTheLog) {
    struct Case {
        const char* name;
        bool fails;
    };
    for (const Case c : {Case{"success", false}, Case{"failure", true}}) {
        SCOPED_TRACE(c.name);
        ModelFixture fixture;
        HeldPacking packing(fixture.pipeline);
        AppModel& model = fixture.make();
        const fs::path folder = RunStore::root() / "2026-11-01 10-00-00";
        PipelineReport accepted;
        accepted.verdict.accepted = true;
        accepted.runtime = (folder / "runtime").string();
        fixture.savedRun("2026-11-01 10-00-00", fixture.folders() / "Записи", accepted);
        // An empty runtime folder is enough for the accepted run without a package to be packed
        // when opened.
        fs::create_directories(folder / "runtime");
        fixture.savedRun("2026-11-02 10-00-00", fixture.folders() / "Записи", PipelineReport{});
        model.openReport(*RunStore::saved(folder));
        model.openReport(*RunStore::saved(RunStore::root() / "2026-11-02 10-00-00"));
        const auto shown = model.report();

        // The release comes after the second openReport, so the packing ends while the other run
        // is shown.
        packing.release(c.fails ? std::make_exception_ptr(std::runtime_error("disk full")) : nullptr);
        ASSERT_TRUE(fixture.until([&] { return model.packingFolders().empty(); }));
        EXPECT_EQ(model.report(), shown);
        EXPECT_FALSE(model.packingError());
        if (c.fails) {
            EXPECT_EQ(model.log(), std::vector<std::string>{"packing 2026-11-01 10-00-00: disk full"});
        } else {
            EXPECT_TRUE(model.log().empty());
        }
    }
}

// When the shown run's packing fails, packingError holds the model's description of the exception,
// the report gets no package and the runtime is kept.
TEST_F(AppModelReports, AFailedPackingOfTheShownRunIsReported) {
    HeldPacking packing(fixture_.pipeline);
    AppModel& model = fixture_.make();
    const auto run = finishedRun("2026-11-01 10-00-00", true, false);
    fs::create_directories(run.folder / "runtime");
    model.openReport(run);
    const auto failure = std::make_exception_ptr(std::runtime_error("disk full"));
    packing.release(failure);
    ASSERT_TRUE(fixture_.until([&] { return !model.packing(); }));
    EXPECT_EQ(model.packingError(), Texts::describe(failure));
    EXPECT_FALSE(model.report()->package);
    EXPECT_TRUE(fs::exists(run.folder / "runtime"));
}

// Opening a finished run removes leftovers without packing. An accepted run's checkpoint and a
// hidden ".runtime.partial" go, while a lone "clips" folder stays.
TEST_F(AppModelReports, LeftoversAreCleanedUpWithoutPacking) {
    struct Case {
        const char* name;
        bool accepted;
        const char* leftover;
        bool cleaned;
    };
    const Case cases[] = {
        {"accepted, runtime gone, checkpoint left", true, "checkpoint", true},
        {"rejected, a hidden partial entry", false, ".runtime.partial", true},
        {"rejected, only clips", false, "clips", false},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppModel& model = fixture_.make();
        // Each case uses a new run name from the counter and a fresh model from the same fixture.
        const auto run = finishedRun("2026-11-0" + std::to_string(++index) + " 10-00-00", c.accepted, false);
        fs::create_directories(run.folder / c.leftover / "inner");
        // "clips" alone is no leftover, so a "data" folder next to it would be removed only by a clean-up.
        model.openReport(run);
        // There is no runtime folder, so opening never starts a packing, even for the accepted
        // run.
        EXPECT_FALSE(model.packing());
        if (c.cleaned) {
            EXPECT_TRUE(fixture_.until([&] { return !fs::exists(run.folder / c.leftover); }));
        } else {
            ModelFixture::settle();
            EXPECT_TRUE(fs::exists(run.folder / c.leftover));
        }
    }
    EXPECT_EQ(fixture_.pipeline.packs(), 0);
}

// Deleting a different run keeps the stopped notice. Deleting the stopped run clears it, and the
// list is read again after each deletion.
TEST_F(AppModelReports, DeletingTheShownStoppedRunClearsItsNotice) {
    AppModel& model = fixture_.make();
    fixture_.stopped();
    ASSERT_TRUE(model.stoppedNotice());
    const auto stopped = RunStore::saved(*model.work());
    ASSERT_TRUE(stopped);
    const auto other = finishedRun("2026-11-01 10-00-00", false, false);

    model.deleteRun(other);
    EXPECT_TRUE(model.stoppedNotice());
    EXPECT_EQ(model.savedRuns().size(), 1U);
    model.deleteRun(*stopped);
    EXPECT_FALSE(model.stoppedNotice());
    EXPECT_TRUE(model.savedRuns().empty());
    EXPECT_FALSE(model.savedRunError());
}

// The folder is removed first, so deleteRun fails. Its error starts with a fixed prefix, and the
// list is still read again, now empty.
TEST_F(AppModelReports, AFailedDeletionIsReportedAndTheListReloaded) {
    AppModel& model = fixture_.make();
    const auto run = finishedRun("2026-11-01 10-00-00", false, false);
    fs::remove_all(run.folder);
    model.deleteRun(run);
    ASSERT_TRUE(model.savedRunError());
    EXPECT_TRUE(model.savedRunError()->starts_with("Не удалось удалить запуск: "));
    EXPECT_TRUE(model.savedRuns().empty());
}
