// The main window at the sizes it opens with and can be brought down to: the start screen in its
// fullest state scrolls instead of squeezing its parts, the window's minimum follows the screen it
// shows, and the resources warning gives its text the width of the box.
#include <gtest/gtest.h>

#include <QLabel>

#include "LayoutChecks.hpp"
#include "ModelFixture.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/MainWindow.hpp"
#include "OrvelinFineTune/Screens/RootView.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace OrvelinFineTune;
using FineTuneData::InputSurvey;
using FineTuneData::SourceRecording;
using LayoutChecks::settleLayouts;
using LayoutChecks::squeezedParts;

const QSize contentMinimum(RootView::minimumWidth, RootView::minimumHeight);

const char* const longInputName =
    "Записи клиента Иванова Петра Сергеевича за ноябрь 2026 года с исправленными текстами и субтитрами";

// Too little speech from one session, a recording without a text, one that cannot be read and a
// long plain text to align: four problems and the alignment line.
InputSurvey fullestSurvey() {
    using Transcript = SourceRecording::Transcript;
    InputSurvey survey;
    const auto add = [&survey](const std::string& name, std::optional<Transcript> transcript,
                               std::optional<double> seconds) {
        survey.recordings.push_back({.audio = "/input/" + name,
                                     .name = name,
                                     .transcript = transcript,
                                     .duration = seconds,
                                     .fingerprint = "fp-" + name});
    };
    add("интервью 2026-11-01.m4a", Transcript::longText, 600);
    add("интервью 2026-11-01 продолжение.m4a", Transcript::subtitles, 300);
    add("звонок без текста.m4a", std::nullopt, 120);
    add("повреждённая запись.m4a", Transcript::subtitles, std::nullopt);
    return survey;
}

// Five saved runs of the long-named input: four rows and the toggle.
std::vector<ScreenRun> savedRuns() {
    std::vector<ScreenRun> runs;
    for (int day = 1; day <= 5; ++day) {
        runs.push_back({.name = "2026-12-0" + std::to_string(day) + " 10-00-00",
                        .finished = day % 2 == 0,
                        .accepted = false,
                        .input = longInputName});
    }
    return runs;
}

// The launch with the resources missing; with `dataToDownload` the program carries the data
// manifest and nothing of it is installed, so the data panel shows instead of the warning.
ScreenLaunch fullestLaunch(bool dataToDownload, const fs::path& store) {
    ScreenLaunch launch = ScreenLaunch::withRuns(savedRuns(), false);
    if (dataToDownload) {
        launch.arguments = {QStringLiteral("-dataFolder"), QString::fromStdString(store.string())};
        launch.applicationResources = fs::path(ORVELIN_SOURCE_DIR) / "Resources";
    }
    return launch;
}

TEST(WindowLayout, TheFullestStartScreenScrollsAndSqueezesNothing) {
    struct Case {
        const char* name;
        bool dataToDownload;
        const char* resourcesBlock;
        bool minimumSize;
    };
    const Case cases[] = {
        {"resources warning, window as opened", false, "resourcesWarning", false},
        {"resources warning, smallest window", false, "resourcesWarning", true},
        {"data panel, window as opened", true, "dataPanel", false},
        {"data panel, smallest window", true, "dataPanel", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder store("data-store");
        ScreenModel fixture(fullestLaunch(c.dataToDownload, store.path()));
        fixture.surveyed(fixture.folder() / "Записи клиента", fullestSurvey());
        ASSERT_GE(fixture.model().survey()->problems().size(), 3U);
        ScriptedDialogs dialogs;
        MainWindow window(fixture.model(), dialogs);
        window.show();
        settleLayouts();
        if (c.minimumSize) {
            window.resize(window.minimumSize());
            settleLayouts();
        }
        QWidget& content = window.rootView();
        ASSERT_TRUE(content.findChild<QWidget*>(QString::fromLatin1(c.resourcesBlock))->isVisibleTo(&content));

        EXPECT_EQ(squeezedParts(content), std::vector<std::string>());
        // The screen scrolls rather than asking a laptop's display for more height.
        EXPECT_EQ(content.minimumSizeHint().width(), contentMinimum.width());
        EXPECT_EQ(content.minimumSizeHint().height(), contentMinimum.height());
        // A saved run's long input name gives way in its middle, whole letters only.
        const auto inputs = content.findChildren<QLabel*>(QStringLiteral("runInput"));
        ASSERT_EQ(inputs.size(), 4);
        for (QLabel* input : inputs) {
            EXPECT_TRUE(input->text().contains(QStringLiteral("…"))) << input->text().toStdString();
            EXPECT_TRUE(input->text().startsWith(QStringLiteral("Записи"))) << input->text().toStdString();
        }
    }
}

TEST(WindowLayout, TheWindowsMinimumFollowsTheShownScreen) {
    ModelFixture fixture;
    AppModel& model = fixture.model();
    ScriptedDialogs dialogs;
    MainWindow window(model, dialogs);
    window.show();
    QWidget& content = window.rootView();

    // A failure whose message runs over many lines, with the log open, needs more than 560 pixels.
    std::string message = "The evaluation could not read its results:";
    for (int line = 0; line < 12; ++line) {
        message += " results/guard-" + std::to_string(line) + ".jsonl is not a JSON line file";
    }
    fixture.failed(std::make_exception_ptr(std::runtime_error(message)));
    ASSERT_EQ(model.screen(), AppModel::Screen::running);
    settleLayouts();
    content.findChild<DisclosureGroup*>(QStringLiteral("log"))->setExpanded(true);
    settleLayouts();
    window.resize(contentMinimum);
    settleLayouts();
    const QSize running = content.minimumSizeHint();
    EXPECT_GT(running.height(), contentMinimum.height());
    EXPECT_GE(content.height(), running.height());
    EXPECT_EQ(squeezedParts(content), std::vector<std::string>());

    // Back on the start screen, the window may be made small again.
    model.newRun();
    settleLayouts();
    EXPECT_EQ(content.minimumSizeHint().height(), contentMinimum.height());
    window.resize(contentMinimum);
    settleLayouts();
    EXPECT_LT(content.height(), running.height());
}

// A screen counts only what it shows: the result screen's bar holds the package's buttons and
// notes, hidden while the report is filled in, and a window sized by them grew 86 pixels wider.
TEST(WindowLayout, AScreenComingUpKeepsTheWindowAtItsSize) {
    ScreenModel fixture(ScreenLaunch::withRuns({{"2026-12-01 10-00-00", true}}));
    ScriptedDialogs dialogs;
    MainWindow window(fixture.model(), dialogs);
    window.show();
    settleLayouts();
    const QSize opened = window.size();
    fixture.model().openReport(fixture.model().savedRuns().front());
    ASSERT_EQ(fixture.model().screen(), AppModel::Screen::result);
    settleLayouts();
    EXPECT_EQ(window.width(), opened.width());
    EXPECT_EQ(window.height(), opened.height());
}

TEST(WindowLayout, TheResourcesWarningPutsItsSymbolFirstAndItsTextBesideIt) {
    ScreenModel fixture(ScreenLaunch::withoutResources());
    ScriptedDialogs dialogs;
    MainWindow window(fixture.model(), dialogs);
    window.show();
    settleLayouts();
    QWidget& warning = *window.rootView().findChild<QWidget*>(QStringLiteral("resourcesWarning"));
    const QWidget& symbol = *warning.findChild<QWidget*>(QStringLiteral("resourcesSymbol"));
    const QWidget& message = *warning.findChild<QWidget*>(QStringLiteral("resourcesMessage"));
    EXPECT_EQ(symbol.x(), 10);
    EXPECT_EQ(symbol.y(), 10);
    // The text takes the box's width beside the symbol, less its padding.
    EXPECT_GE(message.width(), warning.width() - 10 - symbol.width() - 12 - 10);
    EXPECT_LT(message.x(), symbol.geometry().right() + 16);
    EXPECT_EQ(squeezedParts(warning), std::vector<std::string>());
}

}  // namespace
