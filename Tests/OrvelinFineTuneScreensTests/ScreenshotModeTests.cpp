// The program in screenshot mode, run as a process on fixture folders: it writes its pictures in
// order, each of the window's size and none a flat colour, and quits by itself with status 0.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../Support/TempFolder.hpp"
#include "ScreenFixtures.hpp"

namespace {

namespace fs = std::filesystem;

// Pairs a file's name with its last write time so that `pictures` can sort on the time and recover
// the order in which the program wrote its pictures.
struct Picture {
    std::string name;
    fs::file_time_type written;
};

// The pictures in the folder, in the order they were written.
std::vector<Picture> pictures(const fs::path& folder) {
    // Every entry in the folder counts, whatever its kind, so the pictures folder must hold
    // nothing but the program's output for the name list in `expectPictures` to match.
    std::vector<Picture> found;
    for (const auto& entry : fs::directory_iterator(folder)) {
        found.push_back({entry.path().filename().string(), entry.last_write_time()});
    }
    std::sort(found.begin(), found.end(), [](const Picture& a, const Picture& b) { return a.written < b.written; });
    return found;
}

// Compares each pixel with the top-left one and returns false at the first that differs.
// `expectPictures` uses it to reject a picture that is a single colour.
bool oneFlatColour(const QImage& image) {
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != first) {
                return false;
            }
        }
    }
    return true;
}

// The program, copied into `folder` with a "Resources" folder beside it when a manifest is given,
// as an installed program carries it.
fs::path installProgram(const fs::path& folder, bool withManifest) {
    // std::filesystem::copy_file with default options fails when the target already exists, so
    // each test installs into a fresh folder of its own.
    fs::create_directories(folder);
    const fs::path program = folder / "orvelin-finetune";
    fs::copy_file(ORVELIN_PROGRAM, program);
    if (withManifest) {
        fs::create_directories(folder / "Resources");
        fs::copy_file(fs::path(ORVELIN_SOURCE_DIR) / "Resources" / "FineTuneData.json",
                      folder / "Resources" / "FineTuneData.json");
    }
    return program;
}

// `exitCode` stays -1 unless the process finished within the wait and exited normally. A timeout
// or a crash therefore also fails the test's check that the status is 0.
struct ProgramRun {
    int exitCode = -1;
    bool finished = false;
    std::chrono::milliseconds took{};
};

ProgramRun runProgram(const fs::path& program, const QStringList& arguments, const TempFolder& home) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program draw and save its window without a display.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // Pointing the data and config homes into the test's folder keeps the child's settings and
    // runs there. The first test relies on this when it writes a saved run under `data`.
    environment.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((home / "data").string()));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString((home / "config").string()));
    environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    process.setProcessEnvironment(environment);
    // Forwarded channels pass the program's output straight into the test log.
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    const auto start = std::chrono::steady_clock::now();
    process.start(QString::fromStdString(program.string()), arguments);
    ProgramRun run;
    // The 60000 ms limit is the "60 s" named in the tests' failure messages.
    run.finished = process.waitForFinished(60000);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!run.finished) {
        // After a timeout the process is killed and waited for, so no child outlives the test.
        process.kill();
        process.waitForFinished();
    } else if (process.exitStatus() == QProcess::NormalExit) {
        run.exitCode = process.exitCode();
    }
    return run;
}

QString text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The names must equal `expected` in write order. Each picture must then load, be at least 720 by
// 560, and match the size of the one before it. A picture of 720 by 560 followed by one of 721 by
// 560 fails.
void expectPictures(const fs::path& folder, const std::vector<std::string>& expected) {
    const auto written = pictures(folder);
    std::vector<std::string> names;
    for (const auto& picture : written) {
        names.push_back(picture.name);
    }
    EXPECT_EQ(names, expected);
    QSize size;
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        const QImage image(text(folder / name));
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 720);
        EXPECT_GE(image.height(), 560);
        // The first picture's size is still invalid, so that picture only sets the size the later
        // ones must match.
        if (size.isValid()) {
            EXPECT_EQ(image.size(), size);
        }
        size = image.size();
        EXPECT_FALSE(oneFlatColour(image));
    }
}

TEST(ScreenshotMode, WritesEveryScreenInOrderAndQuits) {
    TempFolder folder("screenshots");
    ScreenFixtures::writeInput(folder / "Записи клиента", 3);
    ScreenFixtures::writeResources(folder / "resources");
    // This path lies under the data home that `runProgram` sets, which is where the program looks
    // for its runs.
    const fs::path runs = folder / "data" / "Orvelin Fine-Tune" / "runs";
    ScreenFixtures::writeRun(runs, "2026-12-01 10-00-00", folder / "Записи клиента", true);
    const fs::path program = installProgram(folder / "program", false);

    const ProgramRun run = runProgram(program,
                                      {"-snapshots", text(folder / "pictures"), "-input",
                                       text(folder / "Записи клиента"), "-resourcesFolder", text(folder / "resources")},
                                      folder);
    ASSERT_TRUE(run.finished) << "still running after 60 s";
    EXPECT_EQ(run.exitCode, 0);
    // No manifest is installed here, so no data-panel pictures appear. The finished run adds the
    // result picture at the end.
    expectPictures(folder / "pictures",
                   {"1-start.png", "2-settings.png", "3-settings-own-voice.png", "4-running.png", "5-result.png"});
}

// A manifest beside the program and no resources folder add three data-panel pictures after the
// start picture. No run exists, so there is no result picture.
TEST(ScreenshotMode, WithDataToDownloadAlsoPicturesTheDataPanel) {
    TempFolder folder("screenshots-data");
    const fs::path program = installProgram(folder / "program", true);

    const ProgramRun run = runProgram(program, {"-snapshots", text(folder / "pictures")}, folder);
    ASSERT_TRUE(run.finished) << "still running after 60 s";
    EXPECT_EQ(run.exitCode, 0);
    expectPictures(folder / "pictures",
                   {"1-start.png", "1-start-downloading.png", "1-start-installing.png", "1-start-failed.png",
                    "2-settings.png", "3-settings-own-voice.png", "4-running.png"});
}

}  // namespace
