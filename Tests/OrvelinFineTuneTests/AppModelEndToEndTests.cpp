// One whole run through the model on the real survey and the real pipeline, over the generated
// inputs of the pipeline's own end-to-end run (synthetic Russian speech, a generated resource
// pack, a small script checkpoint and its runtime): from choosing the folder to the report.
#include <gtest/gtest.h>

#include "../ClientFineTuneTests/EndToEndInputs.hpp"
#include "../Support/TorchThreads.hpp"
#include "ModelFixture.hpp"

using namespace OrvelinFineTune;
namespace fs = std::filesystem;

TEST(AppModelEndToEnd, ARealRunFromChoosingTheFolderToTheReport) {
    TorchThreads::limitForTests();
    TempFolder generated("model-e2e");
    EndToEndInputs::make(generated.path());
    Platform::Files::writeAtomically(
        generated / "resources.json",
        R"({"pack": "pack", "baseCheckpoint": "base-checkpoint", "baseRuntime": "base-runtime"})");

    ModelFixture fixture({}, false);
    fixture.addArguments({"-resourcesFolder", QString::fromStdString(generated.path().string())});
    fixture.adjustServices = [](AppModel::Services& services) {
        services.survey = FineTuneData::InputSurvey::scan;
        // The real pipeline, with training as short as in the pipeline's own end-to-end run.
        services.pipeline.run = [real = AppModel::Pipeline::real().run](
                                    ClientFineTune::PipelineConfiguration configuration,
                                    const ClientFineTune::PipelineEvents& events, std::stop_token stop) {
            const auto shortened = EndToEndInputs::configuration("/", "/");
            configuration.training.maxSteps = shortened.training.maxSteps;
            configuration.training.batch = shortened.training.batch;
            configuration.training.accumulate = shortened.training.accumulate;
            configuration.training.rank = shortened.training.rank;
            return real(configuration, events, std::move(stop));
        };
    };
    AppModel& model = fixture.make();
    ASSERT_NE(model.locatedResources(), nullptr);

    model.choose(generated / "input");
    ASSERT_TRUE(runEventsUntil([&] { return !model.scanning(); }, std::chrono::minutes(2)));
    ASSERT_TRUE(model.survey()) << model.inputError().value_or("");
    // The generated input is a few minutes of speech, too little for the start screen to offer a
    // run; the model itself starts one all the same.
    EXPECT_FALSE(model.survey()->recordings.empty());
    model.start();
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    std::set<ClientFineTune::PipelineStage> seen;
    QObject::connect(&model, &AppModel::stageChanged, [&] {
        if (model.stage()) {
            seen.insert(*model.stage());
        }
    });
    ASSERT_TRUE(runEventsUntil([&] { return !model.running(); }, std::chrono::minutes(20)));

    ASSERT_FALSE(model.runError()) << model.runError().value_or("") << "\n" << model.log().back();
    EXPECT_EQ(model.screen(), AppModel::Screen::result);
    ASSERT_TRUE(model.report());
    EXPECT_EQ(seen.size(), ClientFineTune::allStages.size());
    EXPECT_EQ(model.finishedStages().size(), ClientFineTune::allStages.size());
    EXPECT_FALSE(model.log().empty());
    ASSERT_TRUE(model.work());
    EXPECT_EQ(ClientFineTune::PipelineReport::read(*model.work() / "report.json"), *model.report());
    // The run's intermediates went when it ended.
    EXPECT_FALSE(fs::exists(*model.work() / "data"));
    EXPECT_FALSE(fs::exists(*model.work() / "checkpoint"));
    ASSERT_EQ(model.savedRuns().size(), 1U);
    EXPECT_TRUE(model.savedRuns()[0].finished);
    EXPECT_EQ(fixture.notifier.notices.size(), 1U);
    EXPECT_EQ(fixture.inhibitor.held(), 0);
}
