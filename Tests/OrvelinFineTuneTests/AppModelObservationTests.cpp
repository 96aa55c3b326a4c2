// The observation contract the screens rely on, and the confinement to the main thread.
#include <gtest/gtest.h>

#include <thread>

#include "ModelFixture.hpp"

using namespace OrvelinFineTune;
namespace fs = std::filesystem;

// Setting the screen or held-out folder to its current value emits nothing. newRun always emits
// savedRunsChanged after reading the runs again.
TEST(AppModelObservation, EqualAssignmentsAreSilentExceptWhereTheyAlwaysNotify) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    int screens = 0;
    int savedRuns = 0;
    int heldOut = 0;
    QObject::connect(&model, &AppModel::screenChanged, [&] { ++screens; });
    QObject::connect(&model, &AppModel::savedRunsChanged, [&] { ++savedRuns; });
    QObject::connect(&model, &AppModel::heldOutInputChanged, [&] { ++heldOut; });

    model.setScreen(AppModel::Screen::start);
    EXPECT_EQ(screens, 0);
    model.setScreen(AppModel::Screen::settings);
    model.setScreen(AppModel::Screen::settings);
    EXPECT_EQ(screens, 1);
    model.setHeldOutInput(fixture.folders() / "Проверка");
    model.setHeldOutInput(fixture.folders() / "Проверка");
    EXPECT_EQ(heldOut, 1);
    // The saved runs are read afresh and always announced, even when nothing changed.
    model.newRun();
    EXPECT_EQ(savedRuns, 1);
    // newRun also leaves the settings screen, hence the second screen notice.
    EXPECT_EQ(screens, 2);
}

// Repeating showForSnapshot with the same values emits nothing. A byte count moves the state to
// downloading, and a text argument changes the state again.
TEST(AppModelObservation, TheDataInstallerAnnouncesItsChangedFields) {
    ModelFixture fixture;
    AppModel& model = fixture.make();
    int states = 0;
    int downloaded = 0;
    QObject::connect(&model.data(), &DataInstallerModel::stateChanged, [&] { ++states; });
    QObject::connect(&model.data(), &DataInstallerModel::downloadedChanged, [&] { ++downloaded; });
    model.data().showForSnapshot(1234000000, std::nullopt, std::nullopt);
    model.data().showForSnapshot(1234000000, std::nullopt, std::nullopt);
    EXPECT_EQ(states, 1);
    EXPECT_EQ(downloaded, 1);
    EXPECT_EQ(model.data().state().which, DataInstallerModel::State::Case::downloading);
    model.data().showForSnapshot(std::nullopt, std::string("исходная модель"), std::nullopt);
    EXPECT_EQ(states, 2);
    EXPECT_EQ(model.data().state().text, "исходная модель");
}

TEST(AppModelObservationDeathTest, UseOffTheMainThreadEndsTheProcess) {
    // The threadsafe style runs each death statement in a fresh process, so creating a thread
    // inside EXPECT_DEATH is allowed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ModelFixture fixture;
    AppModel& model = fixture.make();
    // Both a command (start) and a read (log) abort the process when called off the main thread.
    EXPECT_DEATH(std::thread([&] { model.start(); }).join(), "AppModel was used off the main thread");
    EXPECT_DEATH(std::thread([&] { (void)model.log(); }).join(), "AppModel was used off the main thread");
}
