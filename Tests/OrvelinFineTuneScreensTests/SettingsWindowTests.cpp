/*
 * Tests the settings window against a real model fixture, with dialogs scripted in advance. The
 * `Settings` helper optionally writes a data manifest into an application folder and builds the
 * window lazily on first use, so a test can set up folders and dialog answers before any widget
 * exists. The tests read labels by object name and check which sections appear with and without a
 * manifest. They also cover how resources are shown, chosen, or rejected, and that revealing a
 * folder first creates it.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>

#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/RunStore.hpp"
#include "OrvelinFineTune/Screens/SettingsWindow.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using OrvelinFineTune::SettingsWindow;

class Settings {
public:
    // The manifest and `applicationResources` are set here in the constructor, before any window
    // is built from the model.
    explicit Settings(bool withResources = true, bool withManifest = false) : fixture({}, withResources) {
        if (withManifest) {
            fixture.applicationResources = fixture.folders() / "application";
            fixture.folders().write("application/FineTuneData.json", R"({
              "version": 3, "date": "2026-11-09", "baseURL": "https://data.example.invalid/1",
              "parts": [{"role": "pack", "name": "resource-pack", "file": "resource-pack.orvelindata",
                         "sha256": "f98f946ab7fe3f03b8103fe1a827c0de865e034ea0e1af573d9d764936742feb",
                         "size": 10, "unpackedSize": 20}]})");
        }
    }

    // The window is built and shown on first use. Everything a test prepares before its first
    // lookup is therefore in place when the window reads the model.
    SettingsWindow& window() {
        if (!window_) {
            window_ = std::make_unique<SettingsWindow>(fixture.model(), dialogs);
            window_->show();
        }
        return *window_;
    }

    // Returns null when the widget is absent. The tests use this to assert that a section is
    // missing.
    QWidget* maybe(const char* name) { return window().findChild<QWidget*>(QString::fromUtf8(name)); }
    // A missing label yields "<missing>" instead of a null dereference. A comparison then fails
    // with a readable value, and a test can check that a label exists by comparing against
    // "<missing>".
    QString text(const char* name) {
        auto* label = window().findChild<QLabel*>(QString::fromUtf8(name));
        return label ? label->text() : QStringLiteral("<missing>");
    }
    void click(const char* name) { window().findChild<QAbstractButton*>(QString::fromUtf8(name))->click(); }

    ModelFixture fixture;
    ScriptedDialogs dialogs;

private:
    std::unique_ptr<SettingsWindow> window_;
};

TEST(SettingsWindow, SectionsDependOnTheDataManifest) {
    struct Case {
        const char* name;
        bool manifest;
        const char* resourcesHeader;
    };
    // Only the manifest changes between the cases: it swaps the resources header and adds the
    // `data` section. The runs section and the 560 width hold in both cases.
    const Case cases[] = {
        {"no manifest", false, "Исходная модель и ресурсы"},
        {"a manifest", true, "Своя папка ресурсов (для разработки)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Settings settings(true, c.manifest);
        EXPECT_EQ(settings.text("resources.header"), QString::fromUtf8(c.resourcesHeader));
        EXPECT_EQ(settings.maybe("data") != nullptr, c.manifest);
        EXPECT_EQ(settings.text("runs.header"), QStringLiteral("Запуски"));
        EXPECT_EQ(settings.text("runs.folder"), QString::fromStdString(OrvelinFineTune::RunStore::root().string()));
        if (c.manifest) {
            EXPECT_EQ(settings.text("data.header"), QStringLiteral("Данные для обучения"));
            // Version label built from the manifest's `version` and `date` fields.
            EXPECT_EQ(settings.text("data.version"), QStringLiteral("3 от 2026-11-09"));
            EXPECT_EQ(settings.text("data.folder"),
                      QString::fromStdString(settings.fixture.model().data().store().root.string()));
        }
        EXPECT_EQ(settings.window().width(), 560);
    }
}

// The default fixture has located resources. The folder is shown as a full path, while the pack,
// checkpoint and runtime appear under the short names written in resources.json.
TEST(SettingsWindow, LocatedResourcesShowTheFolderInFullAndTheRestByName) {
    Settings settings;
    EXPECT_EQ(settings.text("resources.folder"),
              QString::fromStdString(settings.fixture.model().locatedResources()->folder.string()));
    EXPECT_EQ(settings.text("resources.pack"), QStringLiteral("pack"));
    EXPECT_EQ(settings.text("resources.checkpoint"), QStringLiteral("checkpoint"));
    EXPECT_EQ(settings.text("resources.runtime"), QStringLiteral("runtime"));
    EXPECT_EQ(settings.maybe("resources.error"), nullptr);
}

// Without resources the error label shows and the folder label is absent. After one scripted
// folder pick, exactly one folder request was made, the chosen path is shown, and the error is
// gone.
TEST(SettingsWindow, ChosenFolderIsStoredAndTheResourcesLocatedAgain) {
    Settings settings(false);
    ASSERT_EQ(settings.fixture.model().locatedResources(), nullptr);
    EXPECT_NE(settings.text("resources.error"), QStringLiteral("<missing>"));
    EXPECT_EQ(settings.maybe("resources.folder"), nullptr);

    const fs::path chosen = settings.fixture.folders() / "own resources";
    ModelFixture::writeResources(chosen);
    settings.dialogs.willChoose({chosen});
    settings.click("chooseResources");

    ASSERT_EQ(settings.dialogs.requests.size(), 1U);
    EXPECT_EQ(settings.dialogs.requests[0].pick, OrvelinFineTune::Dialogs::OpenRequest::Pick::folder);
    EXPECT_EQ(settings.dialogs.requests[0].message, QStringLiteral("Папка с файлом resources.json"));
    EXPECT_EQ(settings.text("resources.folder"), QString::fromStdString(chosen.string()));
    EXPECT_EQ(settings.maybe("resources.error"), nullptr);
}

TEST(SettingsWindow, UnusableChosenFolderShowsWhyAndCancelChangesNothing) {
    Settings settings;
    // No answer is scripted yet, so `ScriptedDialogs` returns nothing, as a cancel does, and the
    // located resources stay.
    settings.click("chooseResources");
    EXPECT_NE(settings.fixture.model().locatedResources(), nullptr) << "cancelled";

    // An empty folder has no resources.json. Choosing it clears the located resources and shows a
    // non-empty error.
    const fs::path empty = settings.fixture.folders() / "empty";
    fs::create_directories(empty);
    settings.dialogs.willChoose({empty});
    settings.click("chooseResources");
    ASSERT_EQ(settings.fixture.model().locatedResources(), nullptr);
    const auto* error = settings.window().findChild<QLabel*>(QStringLiteral("resources.error"));
    ASSERT_NE(error, nullptr);
    EXPECT_FALSE(error->text().isEmpty());
}

TEST(SettingsWindow, ShowingAFolderCreatesItFirst) {
    Settings settings(true, true);
    const fs::path runs = OrvelinFineTune::RunStore::root();
    // The runs folder is removed first, so the check proves that revealing it created it.
    // `revealed` must also record runs before data, in the order of the clicks.
    fs::remove_all(runs);
    settings.click("revealRuns");
    EXPECT_TRUE(fs::is_directory(runs));
    settings.click("revealData");
    const fs::path data = settings.fixture.model().data().store().root;
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_EQ(settings.dialogs.revealed, (std::vector<fs::path>{runs, data}));
}

}  // namespace
