// The main job with a display, as a user starts it: scripts/run under a virtual X server builds
// what it needs, makes the example once in the build folder and opens the application on it, which
// surveys the recordings and starts the run by itself. The window probe, loaded into the
// application, reports the window's widgets by object name; the test waits until the running screen
// shows the training stage at work, then stops the whole job.
#include <gtest/gtest.h>

#include <Platform/Files.hpp>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "../Support/TempFolder.hpp"
#include "ProbedWindow.hpp"
#include "ProcessGroup.hpp"

namespace {

namespace fs = std::filesystem;

// A safety limit, not a measure: set-up, the example (made once per build folder), the survey, the
// data stage and the first training step take a minute or two on an idle machine.
constexpr auto patience = std::chrono::minutes(15);

// The training stage is current and its status shows a finished step ("шаг 1 из 16").
bool training(const ProbedWindow& window) {
    const ProbedWidget* stage = window.find("stage.training");
    const ProbedWidget* status = window.find("stage.training.status");
    return stage != nullptr && stage->state == "current" && status != nullptr && status->text.starts_with("шаг ");
}

// The start screen shows the survey of the example with its «Далее»: the application, told to start
// once the survey is done, would have left it at once, so it is not going to start.
bool stuckOnTheStartScreen(const ProbedWindow& window) {
    return window.find("startScreen") != nullptr && window.find("surveySummary") != nullptr &&
           window.find("next") != nullptr;
}

// Lines of the script's output that CMake's configure step prints ("-- Found ...").
std::string cmakeLines(const std::string& output) {
    std::istringstream lines(output);
    std::string line;
    std::string found;
    while (std::getline(lines, line)) {
        if (line.starts_with("-- ")) {
            found += line + "\n";
        }
    }
    return found;
}

TEST(MainJobEndToEnd, WithADisplayTheApplicationStartsTheExampleAndTrains) {
    const TempFolder folder("main-job-display");
    fs::create_directories(folder / "probe");
    ProcessGroup::Environment environment = ProcessGroup::currentEnvironment();
    environment["BUILD_DIR"] = ORVELIN_BINARY_DIR;
    environment["XDG_DATA_HOME"] = (folder / "data").string();
    environment["XDG_CONFIG_HOME"] = (folder / "config").string();
    environment["LD_PRELOAD"] = WINDOW_PROBE_LOADER;
    environment["ORVELIN_WINDOW_PROBE_LIBRARY"] = WINDOW_PROBE;
    environment["ORVELIN_WINDOW_PROBE_FOLDER"] = (folder / "probe").string();
    // The loader comes before a sanitizer's runtime in the list of preloaded libraries.
    environment["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    // xvfb-run gives the display; no desktop session, so no notifications.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}) {
        environment[name] = "";
    }
    const fs::path output = folder / "output.txt";
    ProcessGroup job({"xvfb-run", "-a", "-s", "-screen 0 1280x1024x24", ORVELIN_SOURCE_DIR "/scripts/run"}, environment,
                     output);

    ProbedWindow window;
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // The start screen may be seen for a moment while the screens change; a few looks more settle it.
    int stuckLooks = 0;
    while (!training(window) && !job.finished() && std::chrono::steady_clock::now() < deadline && stuckLooks < 5) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        window = ProbedWindow::read(folder / "probe");
        stuckLooks = stuckOnTheStartScreen(window) ? stuckLooks + 1 : 0;
    }
    job.stop();
    const std::string printed = Platform::Files::read(output);

    ASSERT_TRUE(training(window)) << "the window shows:\n"
                                  << window.describe() << "\nscripts/run printed:\n"
                                  << printed;
    const ProbedWidget* title = window.find("title");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text, "Идёт дообучение");
    EXPECT_EQ(window.find("stage.data")->state, "done");
    // The set-up says one line per step and keeps CMake's own output in its log.
    EXPECT_EQ(cmakeLines(printed), "") << printed;
    EXPECT_NE(printed.find("Configuring with CMake... done"), std::string::npos) << printed;
}

}  // namespace
