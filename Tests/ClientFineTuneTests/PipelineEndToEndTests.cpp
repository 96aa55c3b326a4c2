// The whole run on the real services: synthetic Russian speech with subtitles, a generated resource
// pack, a small script checkpoint and its runtime. The run cuts, trains a few steps, exports,
// transcribes with our runtime, judges and writes its reports; then the accepted path is taken by
// putting controlled hypotheses into the result files and resuming.
#include <gtest/gtest.h>

#include <ClientFineTune/FineTunePipeline.hpp>
#include <Platform/Files.hpp>
#include <atomic>
#include <mutex>

#include "../Support/TempFolder.hpp"
#include "../Support/TorchThreads.hpp"
#include "EndToEndInputs.hpp"

namespace {

namespace fs = std::filesystem;
using ClientFineTune::FineTunePipeline;
using ClientFineTune::PipelineEvent;
using ClientFineTune::PipelineReport;
using ClientFineTune::PipelineStage;

class PipelineEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        TorchThreads::limitForTests();
        folder_ = new TempFolder("pipeline-e2e");
        EndToEndInputs::make(folder_->path());
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }

    // Runs the pipeline on the real services, counting the runtimes it opens.
    PipelineReport run() {
        events_.clear();
        opened_ = 0;
        ClientFineTune::PipelineServices services = ClientFineTune::PipelineServices::real();
        services.open = [this](const fs::path& runtime) {
            ++opened_;
            return ClientFineTune::openRuntime(runtime);
        };
        FineTunePipeline pipeline(
            EndToEndInputs::configuration(folder_->path(), work()),
            [this](const PipelineEvent& event) {
                std::lock_guard lock(mutex_);
                events_.push_back(event);
            },
            services);
        return pipeline.run();
    }

    std::vector<PipelineStage> stages() const {
        std::vector<PipelineStage> result;
        for (const PipelineEvent& event : events_) {
            if (const auto* stage = std::get_if<PipelineEvent::Stage>(&event.value)) {
                result.push_back(stage->stage);
            }
        }
        return result;
    }

    static fs::path work() { return *folder_ / "run"; }

    static TempFolder* folder_;
    std::mutex mutex_;
    std::vector<PipelineEvent> events_;
    std::atomic<int> opened_ = 0;
};

TempFolder* PipelineEndToEnd::folder_ = nullptr;

TEST_F(PipelineEndToEnd, RunsEveryStageThenResumesIntoAnAcceptedPackage) {
    const PipelineReport first = run();
    EXPECT_EQ(stages(),
              (std::vector<PipelineStage>{PipelineStage::data, PipelineStage::training, PipelineStage::training,
                                          PipelineStage::export_, PipelineStage::evaluation, PipelineStage::verdict}));
    EXPECT_FALSE(first.verdict.accepted);  // a few steps on a script model win nothing honestly
    EXPECT_GE(first.data.trainClips, 50);
    EXPECT_GE(first.data.heldOutClips, 10);
    EXPECT_TRUE(first.trainingMinutes.has_value());
    EXPECT_EQ(PipelineReport::read(work() / "report.json"), first);
    EXPECT_EQ(Platform::Files::read(work() / "report.md"), FineTunePipeline::markdown(first));
    for (const char* model : {"base", "tuned"}) {
        for (const char* set : {"held-out", "silence-test", "guard"}) {
            const fs::path file = work() / "results" / (std::string(model) + "-" + set + ".jsonl");
            const auto clips = FineTuneData::Manifest::read(work() / "data" / (std::string(set) + ".jsonl"));
            EXPECT_FALSE(FineTunePipeline::missing(clips, file)) << file;
        }
    }

    // The same folder again only reads: no stage but the checks and the verdict, no runtime loaded.
    const PipelineReport again = run();
    EXPECT_EQ(stages(), (std::vector<PipelineStage>{PipelineStage::evaluation, PipelineStage::verdict}));
    EXPECT_EQ(opened_, 0);
    EXPECT_EQ(again.verdict, first.verdict);
    EXPECT_FALSE(again.trainingMinutes.has_value());

    EndToEndInputs::hearClientRight(work() / "results");
    const PipelineReport accepted = run();
    ASSERT_TRUE(accepted.verdict.accepted) << FineTunePipeline::markdown(accepted);
    EXPECT_EQ(stages(), (std::vector<PipelineStage>{PipelineStage::evaluation, PipelineStage::verdict}));
    EXPECT_EQ(opened_, 0);
    ASSERT_TRUE(accepted.package.has_value());
    EXPECT_TRUE(fs::is_regular_file(*accepted.package));
    EXPECT_EQ(PipelineReport::read(work() / "report.json"), accepted);

    const auto written = fs::last_write_time(*accepted.package);
    const PipelineReport packagedAgain = run();
    EXPECT_EQ(packagedAgain.package, accepted.package);
    EXPECT_EQ(fs::last_write_time(*accepted.package), written);

    FineTunePipeline::removeIntermediates(work(), packagedAgain);
    EXPECT_FALSE(fs::exists(work() / "data"));
    EXPECT_FALSE(fs::exists(work() / "runtime"));
    EXPECT_TRUE(fs::exists(*folder_ / "pack" / "guard.jsonl"));
    EXPECT_TRUE(fs::is_regular_file(*accepted.package));
}

}  // namespace
