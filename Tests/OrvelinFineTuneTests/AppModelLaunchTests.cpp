// What the model does when it is made: the saved runs, the resources, and the launch settings
// "downloadData", "input" and "resume".
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "FineTuneData/DataManifest.hpp"
#include "FineTuneData/DataStore.hpp"
#include "ModelFixture.hpp"

using namespace OrvelinFineTune;
using ModelFakes::surveyOfHours;
namespace fs = std::filesystem;

namespace {

// Turns each pair into "-key value" arguments, the form the fixture passes to the model.
QStringList arguments(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    QStringList list;
    for (const auto& [key, value] : pairs) {
        list << QString("-") + key << QString::fromStdString(value);
    }
    return list;
}

// A data manifest of three parts in an application resources folder, and a data store holding
// every part but those named in `missing`, each with the files a run needs.
FineTuneData::DataManifest installData(const fs::path& applicationResources, std::set<std::string> missing = {}) {
    FineTuneData::DataManifest manifest;
    // Fixed manifest values. In the complete case nothing is downloaded, so baseURL is never
    // reached.
    manifest.version = 3;
    manifest.date = "2026-11-01";
    manifest.baseURL = "http://127.0.0.1:9/data/";
    const std::pair<FineTuneData::DataManifest::Role, std::vector<std::string>> roles[] = {
        {FineTuneData::DataManifest::Role::pack, {"mix.jsonl", "guard.jsonl"}},
        {FineTuneData::DataManifest::Role::baseCheckpoint, {"model.safetensors", "tokenizer.json"}},
        {FineTuneData::DataManifest::Role::baseRuntime, {"AudioEncoder.mlmodelc/x", "TextDecoder.mlmodelc/x"}},
    };
    const FineTuneData::DataStore store(Paths::data());
    // Each part gets a distinct sha256 made of 64 copies of one character: 'a', then 'b', then
    // 'c'.
    char digit = 'a';
    for (const auto& [role, files] : roles) {
        FineTuneData::DataManifest::Part part;
        part.role = role;
        // The part name is the role's text, so names in `missing` must be role names such as
        // "baseCheckpoint".
        part.name = std::string(FineTuneData::DataManifest::text(role));
        part.file = part.name + ".orvelindata";
        part.sha256 = std::string(64, digit++);
        part.size = 1000;
        part.unpackedSize = 1000;
        manifest.parts.push_back(part);
        // A missing part gets no files in the store, which makes the installed data incomplete.
        if (!missing.contains(part.name)) {
            for (const auto& file : files) {
                Platform::Files::writeAtomically(store.contents(part) / file, "x");
            }
        }
    }
    // The manifest is written as FineTuneData.json into the application resources folder.
    Platform::Files::writeAtomically(applicationResources / "FineTuneData.json", nlohmann::json(manifest).dump());
    return manifest;
}

}  // namespace

// With no launch settings, the start screen shows the located resources and the saved runs, newest
// first. Nothing is surveyed and no pipeline runs.
TEST(AppModelLaunch, WithoutSettingsTheStartScreenShowsResourcesAndSavedRuns) {
    ModelFixture fixture;
    fixture.savedRun("2026-11-01 10-00-00", fixture.folders() / "old input");
    // Only this run has a report, and that is what marks it finished.
    fixture.savedRun("2026-11-02 10-00-00", fixture.folders() / "newer input", ClientFineTune::PipelineReport{});
    AppModel& model = fixture.make();

    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    ASSERT_NE(model.locatedResources(), nullptr);
    EXPECT_EQ(model.locatedResources()->folder, fixture.folders() / "resources");
    ASSERT_EQ(model.savedRuns().size(), 2U);
    EXPECT_EQ(model.savedRuns()[0].folder.filename(), "2026-11-02 10-00-00");
    EXPECT_TRUE(model.savedRuns()[0].finished);
    EXPECT_FALSE(model.input());
    EXPECT_FALSE(model.scanning());
    EXPECT_FALSE(model.running());
    ModelFixture::settle();
    EXPECT_EQ(fixture.surveyor.calls(), 0);
    EXPECT_TRUE(fixture.pipeline.runs().empty());
}

TEST(AppModelLaunch, WithoutResourcesTheReasonIsKept) {
    // The false argument gives the fixture no resources folder, so resources() holds the exception
    // that explains why.
    ModelFixture fixture({}, false);
    AppModel& model = fixture.make();
    EXPECT_EQ(model.locatedResources(), nullptr);
    EXPECT_TRUE(std::holds_alternative<std::exception_ptr>(model.resources()));
}

TEST(AppModelLaunch, DownloadDataStartsOnlyWhenDataIsMissing) {
    struct Case {
        const char* name;
        std::set<std::string> missing;
        bool downloads;
    };
    const Case cases[] = {{"complete", {}, false}, {"checkpoint missing", {"baseCheckpoint"}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No resources folder here either, so resources can only come from installed data.
        ModelFixture fixture(arguments({{"downloadData", "YES"}}), false);
        fixture.applicationResources = fixture.folders() / "application";
        installData(*fixture.applicationResources, c.missing);
        AppModel& model = fixture.make();
        EXPECT_EQ(model.data().hasTask(), c.downloads);
        EXPECT_EQ(model.data().isComplete(), !c.downloads);
        // Installed data is where the resources come from when no resources folder is given.
        EXPECT_EQ(model.locatedResources() != nullptr, !c.downloads);
        if (c.downloads) {
            // Stops the started download and waits until the task is gone before the case ends.
            model.data().stop();
            EXPECT_TRUE(fixture.until([&] { return !model.data().hasTask(); }));
        }
    }
}

// When both are given, "resume" wins: the run restarts on its own saved input. The survey started
// by "input" runs, but its result is dropped.
TEST(AppModelLaunch, InputAndResumeTogetherResumeAndTheStaleScanIsDropped) {
    ModelFixture fixture;
    const fs::path chosen = fixture.folders() / "Записи";
    fs::create_directories(chosen);
    fixture.surveyor.answer(chosen, surveyOfHours(6));
    fixture.surveyor.hold(chosen);
    const fs::path resumedInput = fixture.folders() / "Прежние записи";
    const fs::path run = fixture.savedRun("2026-11-01 10-00-00", resumedInput);
    fixture.pipeline.script(
        {.first = {}, .second = {}, .end = ClientFineTune::PipelineReport{}, .waitForStopOrRelease = true});
    fixture.addArguments(arguments({{"input", chosen.string()}, {"resume", run.string()}}));
    AppModel& model = fixture.make();

    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    EXPECT_TRUE(model.running());
    EXPECT_EQ(model.input(), resumedInput);
    EXPECT_EQ(model.work(), run);
    EXPECT_FALSE(model.scanning());

    fixture.surveyor.release(chosen);
    // The surveyor was called once for the chosen folder. Its answer must change neither the input
    // nor the survey nor the screen.
    ASSERT_TRUE(fixture.until([&] { return fixture.surveyor.calls() == 1; }));
    ModelFixture::settle();
    EXPECT_EQ(model.input(), resumedInput);
    EXPECT_FALSE(model.survey());
    EXPECT_FALSE(model.scanning());
    EXPECT_EQ(model.screen(), AppModel::Screen::running);
    ASSERT_EQ(fixture.pipeline.runs().size(), 1U);
    EXPECT_EQ(fixture.pipeline.runs()[0].work, run.string());
}

// A run folder holding only report.json has no configuration to resume from. The model stays on
// the start screen with no run and no stopped notice.
TEST(AppModelLaunch, ResumingAFolderWithoutAConfigurationDoesNothing) {
    ModelFixture fixture;
    const fs::path run = RunStore::root() / "2026-11-01 10-00-00";
    fs::create_directories(run);
    Platform::Files::writeAtomically(run / "report.json", "{}");
    fixture.addArguments(arguments({{"resume", run.string()}}));
    AppModel& model = fixture.make();
    ModelFixture::settle();
    EXPECT_EQ(model.screen(), AppModel::Screen::start);
    EXPECT_FALSE(model.running());
    EXPECT_FALSE(model.work());
    EXPECT_FALSE(model.stoppedNotice());
    EXPECT_TRUE(fixture.pipeline.runs().empty());
}
