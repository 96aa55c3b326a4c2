// The data panel over a real data installer with a small manifest: the title, description and
// button of each state of the store, the download, check and failure looks (a failure names the
// button the panel shows), and the dialog for files downloaded by hand.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "FineTuneData/RangeDownload.hpp"
#include "OrvelinFineTune/Model/DataInstallerModel.hpp"
#include "OrvelinFineTune/Screens/DataPanel.hpp"
#include "OrvelinFineTune/Screens/StartScreen.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace OrvelinFineTune;

// Its first 12 characters name the current pack's folder in the store, as the installed-part case
// below builds it.
const std::string packSha = std::string(64, 'a');

// A manifest of three parts, 1.2 GB together, beside the program; the data store in `store`.
fs::path writeManifest(const fs::path& folder) {
    // Parts of 200, 700 and 300 million bytes, 1.2e9 in all, which the panel shows as "1,2 ГБ";
    // the host in baseURL reappears in the failure and dialog texts tested below.
    ScreenFixtures::writeText(folder / "FineTuneData.json", R"({
  "baseURL": "https://data.test.invalid/fine-tune/1", "date": "2026-12-17", "version": 2,
  "parts": [
    {"file": "pack.orvelindata", "name": "resource-pack", "role": "pack", "sha256": ")" +
                                                                packSha + R"(",
     "size": 200000000, "unpackedSize": 200000000},
    {"file": "checkpoint.orvelindata", "name": "base-checkpoint", "role": "baseCheckpoint",
     "sha256": ")" + std::string(64, 'b') + R"(", "size": 700000000, "unpackedSize": 700000000},
    {"file": "runtime.orvelindata", "name": "base-runtime", "role": "baseRuntime",
     "sha256": ")" + std::string(64, 'c') + R"(", "size": 300000000, "unpackedSize": 300000000}
  ]
})");
    return folder;
}

// A model without resources, whose application carries the manifest, over a store made by `store`.
struct Panel {
    TempFolder program{"program"};
    TempFolder data{"data-store"};
    std::unique_ptr<ScreenModel> fixture;
    ScriptedDialogs dialogs;
    // Declared after the fixture and dialogs, so it is destroyed first and takes the panel it owns
    // with it before the model and dialogs the panel was built on.
    QWidget window;
    DataPanel* panel = nullptr;

    // The store callback runs before the model is made, so the installer finds that store state
    // from the start.
    explicit Panel(const std::function<void(const fs::path&)>& store = {}) {
        writeManifest(program.path());
        if (store) {
            store(data.path());
        }
        fixture = std::make_unique<ScreenModel>(ScreenLaunch::withData(program.path(), data.path()));
        // Parented to window, which deletes it; the raw pointer is kept only for lookups.
        panel = new DataPanel(fixture->model().data(), dialogs, &window);
    }

    // The named child must exist, since findChild returns null when no child has that object name.
    QString text(const char* name) const { return panel->findChild<QLabel*>(QString::fromLatin1(name))->text(); }
    bool shown(const char* name) const {
        // isVisibleTo(panel) tells whether the widget would show relative to the panel, which
        // works although the window itself is never shown.
        return panel->findChild<QWidget*>(QString::fromLatin1(name))->isVisibleTo(panel);
    }
    QPushButton* button(const char* name) const { return panel->findChild<QPushButton*>(QString::fromLatin1(name)); }
};

TEST(DataPanel, TheStoreDecidesTitleDescriptionAndDownloadButton) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> store;
        const char* title;
        const char* description;
        const char* button;
    };
    const Case cases[] = {
        {"nothing yet",
         {},
         "Нужны данные для обучения",
         "Исходная модель и записи для проверки, 1,2 ГБ. Они загружаются один раз: новые версии приложения "
         "загружают только то, что изменилось. Загрузку можно остановить и продолжить позже.",
         "Загрузить 1,2 ГБ"},
        {"an earlier version's data",
         [](const fs::path& store) { fs::create_directories(store / "pack-000000000000" / "resource-pack"); },
         "Для этой версии обновились данные для обучения",
         "Нужно загрузить 1,2 ГБ: в этой версии все данные для обучения новые. Загрузку можно остановить и "
         "продолжить позже.",
         "Загрузить 1,2 ГБ"},
        {"one part installed beside earlier data",
         [](const fs::path& store) {
             // An older pack folder plus one named by the current hash's prefix: the 200 MB pack
             // counts as installed, leaving 0.7 + 0.3 = 1.0 GB to download.
             fs::create_directories(store / "pack-000000000000" / "resource-pack");
             fs::create_directories(store / ("pack-" + packSha.substr(0, 12)) / "resource-pack");
         },
         "Для этой версии обновились данные для обучения", "Нужно загрузить 1,0 ГБ. Остальное уже на этом компьютере.",
         "Загрузить 1,0 ГБ"},
        {"a partial download",
         [](const fs::path& store) {
             // A 4-byte .part file in .downloads counts as a started download; 4 bytes round to
             // "0,0 ГБ" and the button offers to continue.
             ScreenFixtures::writeText(store / ".downloads" / "pack.orvelindata.part", "0123");
         },
         "Нужны данные для обучения", "Загружено 0,0 ГБ из 1,2 ГБ. Загрузка продолжится с того же места.",
         "Продолжить загрузку"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Panel per case, so each store is built in its own temporary folders.
        Panel p(c.store);
        EXPECT_EQ(p.text("dataTitle"), QString::fromUtf8(c.title));
        EXPECT_TRUE(p.shown("dataDescription"));
        EXPECT_EQ(p.text("dataDescription"), QString::fromUtf8(c.description));
        EXPECT_EQ(p.button("dataDownload")->text(), QString::fromUtf8(c.button));
        EXPECT_FALSE(p.shown("dataFailure"));
        EXPECT_FALSE(p.shown("dataProgress"));
    }
}

TEST(DataPanel, DownloadingShowsProgressAndAStopButton) {
    Panel p;
    // 600,000,000 of 1.2e9 bytes shows as "0,6 ГБ из 1,2 ГБ"; the remaining-time estimate after
    // "≈" varies, so only the prefix is compared.
    p.fixture->model().data().showForSnapshot(600000000, std::nullopt, std::nullopt);
    EXPECT_TRUE(p.shown("dataProgress"));
    EXPECT_FALSE(p.shown("dataDescription"));
    EXPECT_TRUE(p.text("dataProgressText").startsWith(QStringLiteral("0,6 ГБ из 1,2 ГБ · осталось ≈ ")));
    EXPECT_TRUE(p.button("dataStop")->isVisibleTo(p.panel));
}

TEST(DataPanel, InstallingAndFailedLooks) {
    Panel p;
    // The second argument names the part being checked and unpacked; while it is set, the download
    // button is hidden.
    p.fixture->model().data().showForSnapshot(std::nullopt, std::string("исходная модель"), std::nullopt);
    EXPECT_TRUE(p.shown("dataInstalling"));
    EXPECT_EQ(p.text("dataInstalling"), QStringLiteral("Проверяю и распаковываю: исходная модель…"));
    EXPECT_FALSE(p.shown("dataDownload"));

    // A failure snapshot replaces the installing look: the description returns beside the failure
    // text, the download button is enabled again and the open-files button is offered.
    p.fixture->model().data().showForSnapshot(std::nullopt, std::nullopt, std::string("Нет связи с сервером."));
    EXPECT_FALSE(p.shown("dataInstalling"));
    EXPECT_TRUE(p.shown("dataDescription"));
    EXPECT_TRUE(p.shown("dataFailure"));
    EXPECT_EQ(p.panel->findChild<SymbolLabel*>(QStringLiteral("dataFailure"))->text(),
              QStringLiteral("Нет связи с сервером."));
    EXPECT_TRUE(p.button("dataDownload")->isEnabled());
    EXPECT_TRUE(p.button("dataOpenFiles")->isVisibleTo(p.panel));
}

TEST(DataPanel, AFailureSendsTheUserToTheDownloadButtonByTheTitleItShows) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> store;
        const char* button;
    };
    const Case cases[] = {
        {"nothing has arrived yet", {}, "Загрузить 1,2 ГБ"},
        {"a partial download on disk",
         [](const fs::path& store) {
             ScreenFixtures::writeText(store / ".downloads" / "pack.orvelindata.part", "0123");
         },
         "Продолжить загрузку"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Panel p(c.store);
        DataInstallerModel& installer = p.fixture->model().data();
        // The installer's description of a connection failure names the host from baseURL and
        // quotes the label that the download button currently shows, which differs with and
        // without a partial download.
        const FineTuneData::RangeDownload::NetworkError offline(
            FineTuneData::RangeDownload::NetworkError::Code::cannotConnectToHost, "Could not connect to server");
        installer.showForSnapshot(std::nullopt, std::nullopt, installer.describe(offline));
        ASSERT_TRUE(p.shown("dataFailure"));
        EXPECT_EQ(p.button("dataDownload")->text(), QString::fromUtf8(c.button));
        EXPECT_EQ(p.panel->findChild<SymbolLabel*>(QStringLiteral("dataFailure"))->text().toStdString(),
                  std::string("Нет связи с data.test.invalid. Проверьте интернет и нажмите «") + c.button +
                      "»: уже загруженное не пропадёт.");
    }
}

TEST(DataPanel, DownloadedFilesAreChosenSeveralAtOnceAndHandedToTheInstaller) {
    Panel p;
    const fs::path unknown = p.data / "чужой.orvelindata";
    ScreenFixtures::writeText(unknown, "не данные");
    // The same file chosen twice; the scripted dialog returns both paths on its next request.
    p.dialogs.willChoose({unknown, unknown});
    QTest::mouseClick(p.button("dataOpenFiles"), Qt::LeftButton);
    ASSERT_EQ(p.dialogs.requests.size(), 1U);
    // Exactly one request, and it asks for several files at once.
    EXPECT_EQ(p.dialogs.requests[0].pick, Dialogs::OpenRequest::Pick::files);
    EXPECT_EQ(p.dialogs.requests[0].message,
              QStringLiteral("Файлы данных с data.test.invalid/finetune (.orvelindata)"));
    // The installer does not know the file and says so in the panel.
    ASSERT_TRUE(runEventsUntil([&] { return p.shown("dataFailure"); }, std::chrono::seconds(10)));
}

TEST(StartScreen, ShowsTheDataPanelOnlyWhileDataCanBeDownloaded) {
    TempFolder program("program");
    writeManifest(program.path());
    TempFolder data("data-store");
    ScreenModel fixture(ScreenLaunch::withData(program.path(), data.path()));
    ScriptedDialogs dialogs;
    QWidget window;
    // Owned by window. With a manifest present, the start screen holds a DataPanel and no
    // resourcesWarning child.
    auto* screen = new StartScreen(fixture.model(), dialogs, &window);
    EXPECT_NE(screen->findChild<DataPanel*>(), nullptr);
    EXPECT_EQ(screen->findChild<QWidget*>(QStringLiteral("resourcesWarning")), nullptr);
}

}  // namespace
