// The start screen over a real model: what it shows in each state of the input, the drop zone and
// the open dialogs, "Далее" and the Return key, the survey summary's wording and the notices.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/DropZone.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/StartScreen.hpp"
#include "OrvelinFineTune/Screens/SurveySummary.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace OrvelinFineTune;
using FineTuneData::InputSurvey;
using FineTuneData::SourceRecording;

template <typename T = QWidget>
T* child(QWidget& parent, const char* name) {
    // Finds a descendant by object name, or null. Latin-1 is enough because every name passed is
    // ASCII.
    return parent.findChild<T*>(QString::fromLatin1(name));
}

bool shown(QWidget& parent, const char* name) {
    QWidget* widget = child(parent, name);
    // `isVisibleTo` asks whether the widget would show once its parent shows. That works here even
    // though the test window is never shown.
    return widget != nullptr && widget->isVisibleTo(&parent);
}

// The screen in a window that answers Return, as the main window does.
struct Screen {
    // Declared before `window`, so it is destroyed after it. The screen, owned by the window,
    // never outlives the dialogs it refers to.
    ScriptedDialogs dialogs;
    QWidget window;
    StartScreen* screen;

    // The screen is parented to the window, which deletes it. The default action is installed on
    // the window so that Return reaches it, at the same 720 by 560 size as `ScreenHost`.
    explicit Screen(AppModel& model) : screen(new StartScreen(model, dialogs, &window)) {
        DefaultAction::install(window);
        window.resize(720, 560);
    }
};

// Walks the input states: nothing chosen, a surveyed folder, then a folder the survey has no
// answer for, where the scripted survey throws a no-input error.
TEST(StartScreen, ShowsWhatTheInputStateCallsFor) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    StartScreen& screen = *s.screen;
    EXPECT_EQ(child<QLabel>(screen, "dropHeadline")->text(),
              QStringLiteral("Перетащите сюда папку с записями или архив из Orvelin"));
    EXPECT_FALSE(shown(screen, "scanning"));
    EXPECT_FALSE(shown(screen, "inputError"));
    EXPECT_FALSE(shown(screen, "surveySummary"));
    EXPECT_FALSE(child<QPushButton>(screen, "next")->isEnabled());
    EXPECT_FALSE(shown(screen, "resourcesWarning"));
    EXPECT_FALSE(shown(screen, "dataPanel"));

    const fs::path input = fixture.folder() / "Записи";
    fixture.surveyed(input, subtitledSurvey(3, 600));
    EXPECT_EQ(child<QLabel>(screen, "dropHeadline")->text(), QStringLiteral("Записи"));
    EXPECT_TRUE(shown(screen, "surveySummary"));
    // Three recordings of 600 s each total 1800 s, which the headline shows as 30 minutes.
    EXPECT_EQ(child<QLabel>(screen, "surveyHeadline")->text(), QStringLiteral("Найдено: 3 записи с текстом, 30 мин."));
    EXPECT_TRUE(child<QPushButton>(screen, "next")->isEnabled());

    // A folder the survey cannot read: the red line replaces the old survey.
    model.choose(fixture.folder() / "пусто");
    ASSERT_TRUE(runEventsUntil([&] { return !model.scanning(); }));
    EXPECT_TRUE(shown(screen, "inputError"));
    EXPECT_FALSE(shown(screen, "surveySummary"));
    EXPECT_FALSE(child<QPushButton>(screen, "next")->isEnabled());
}

TEST(StartScreen, WhileScanningOnlyTheSpinnerShows) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    // Choosing a missing folder first puts an error on screen. This shows that the next scan hides
    // it.
    model.choose(fixture.folder() / "нет такой папки");
    ASSERT_TRUE(runEventsUntil([&] { return model.inputError().has_value(); }));

    const fs::path input = fixture.folder() / "Записи";
    fs::create_directories(input);
    fixture.answer(input, subtitledSurvey(2, 60));
    model.choose(input);
    // Checked before any events run: `choose` sets scanning at once, so the spinner must already
    // replace the error, summary and enabled `next`.
    EXPECT_TRUE(model.scanning());
    EXPECT_TRUE(shown(*s.screen, "scanning"));
    EXPECT_FALSE(shown(*s.screen, "inputError"));
    EXPECT_FALSE(shown(*s.screen, "surveySummary"));
    EXPECT_FALSE(child<QPushButton>(*s.screen, "next")->isEnabled());
    ASSERT_TRUE(runEventsUntil([&] { return !model.scanning(); }));
    EXPECT_FALSE(shown(*s.screen, "scanning"));
}

// Drags these addresses onto the screen's drop zone and drops them; returns whether the drop was taken.
bool dropOn(StartScreen& screen, const QList<QUrl>& urls) {
    auto* zone = child<DropZone>(screen, "dropZone");
    QMimeData mime;
    // Setting the uri-list format explicitly keeps it on the mime data even when `urls` is empty.
    mime.setData(QStringLiteral("text/uri-list"), QByteArray());
    mime.setUrls(urls);
    // The enter event goes first because a widget normally gets a drop only after the drag has
    // entered it.
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &enter);
    QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(zone, &drop);
    return drop.isAccepted();
}

// Three existing folders are dropped, but only the first has a scripted survey. Choosing it
// therefore ends in a survey, while the empty drop is refused and leaves no input.
TEST(StartScreen, ADropChoosesItsFirstItemAndAnEmptyDropChangesNothing) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    const fs::path first = fixture.folder() / "первая";
    for (const char* name : {"первая", "вторая", "третья"}) {
        fs::create_directories(fixture.folder() / name);
    }
    fixture.answer(first, subtitledSurvey(1, 60));

    EXPECT_FALSE(dropOn(*s.screen, {}));
    EXPECT_FALSE(model.input().has_value());

    const auto url = [&](const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((fixture.folder() / name).string()));
    };
    EXPECT_TRUE(dropOn(*s.screen, {url("первая"), url("вторая"), url("третья")}));
    ASSERT_TRUE(model.input().has_value());
    EXPECT_EQ(*model.input(), first);
    ASSERT_TRUE(runEventsUntil([&] { return model.survey().has_value(); }));
}

TEST(StartScreen, TheButtonsOpenTheRightDialogsAndChooseWhatWasPicked) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    const fs::path manifest = fixture.folder() / "clips.jsonl";
    ScreenFixtures::writeText(manifest, "");

    // With no answer scripted the folder dialog counts as cancelled. Only the request is recorded.
    QTest::mouseClick(child<QPushButton>(*s.screen, "chooseFolder"), Qt::LeftButton);
    ASSERT_EQ(s.dialogs.requests.size(), 1U);
    EXPECT_EQ(s.dialogs.requests[0].pick, Dialogs::OpenRequest::Pick::folder);
    EXPECT_FALSE(model.input().has_value());  // cancelled

    s.dialogs.willChoose({manifest});
    QTest::mouseClick(child<QPushButton>(*s.screen, "chooseFile"), Qt::LeftButton);
    ASSERT_EQ(s.dialogs.requests.size(), 2U);
    EXPECT_EQ(s.dialogs.requests[1].pick, Dialogs::OpenRequest::Pick::file);
    EXPECT_EQ(s.dialogs.requests[1].nameFilters, QStringList{QStringLiteral("Архив ZIP или манифест (*.zip *.jsonl)")});
    ASSERT_TRUE(model.input().has_value());
    EXPECT_EQ(*model.input(), manifest);
    // Lets the scan of the manifest end before the test returns.
    ASSERT_TRUE(runEventsUntil([&] { return !model.scanning(); }));
}

// `DefaultAction` turns Return into `next`. With `next` disabled the model stays on the start
// screen; after a usable survey the same key moves it to settings.
TEST(StartScreen, ReturnGoesOnOnlyWhenNextIsEnabled) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    QTest::keyClick(&s.window, Qt::Key_Return);
    EXPECT_EQ(model.screen(), AppModel::Screen::start);

    fixture.surveyed(fixture.folder() / "Записи", subtitledSurvey(3, 600));
    QTest::keyClick(&s.window, Qt::Key_Return);
    EXPECT_EQ(model.screen(), AppModel::Screen::settings);
}

TEST(StartScreen, ABlockingProblemShowsRedAndKeepsNextDisabled) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    Screen s(model);
    // One recording of 60 s is too little to train on. It is the first problem listed, with the
    // stop symbol, and `next` stays disabled even though a survey exists.
    fixture.surveyed(fixture.folder() / "Мало", subtitledSurvey(1, 60));
    auto* problem = child<SymbolLabel>(*s.screen, "problem.0");
    ASSERT_NE(problem, nullptr);
    EXPECT_EQ(problem->symbol(), Symbol::stopFilled);
    EXPECT_TRUE(problem->text().startsWith(QStringLiteral("Записей слишком мало (1 мин)")));
    EXPECT_FALSE(child<QPushButton>(*s.screen, "next")->isEnabled());
}

// Without resources the warning shows even after a usable survey. The link does not change screens
// itself; it emits `settingsRequested` exactly once per click.
TEST(StartScreen, WithoutResourcesTheWarningShowsAndNextStaysDisabled) {
    ScreenModel fixture(ScreenLaunch::withoutResources());
    AppModel& model = fixture.model();
    Screen s(model);
    fixture.surveyed(fixture.folder() / "Записи", subtitledSurvey(3, 600));
    EXPECT_TRUE(shown(*s.screen, "resourcesWarning"));
    EXPECT_FALSE(shown(*s.screen, "dataPanel"));
    EXPECT_FALSE(child<QLabel>(*s.screen, "resourcesMessage")->text().isEmpty());
    EXPECT_FALSE(child<QPushButton>(*s.screen, "next")->isEnabled());

    int requested = 0;
    QObject::connect(s.screen, &StartScreen::settingsRequested, [&requested] { ++requested; });
    QTest::mouseClick(child<QPushButton>(*s.screen, "resourcesLink"), Qt::LeftButton);
    EXPECT_EQ(requested, 1);
}

TEST(SurveySummary, CountsRecordingsAndLongTextsWithRussianPlurals) {
    struct Case {
        int recordings;
        const char* noun;
    };
    // Russian plural forms: 1 and 21 take the singular, 2 and 22 the "few" form, and 5 and 11 the
    // "many" form. 11 ends in 1 but falls in the teens.
    for (const Case& c : {Case{1, "запись"}, Case{2, "записи"}, Case{5, "записей"}, Case{11, "записей"},
                          Case{21, "запись"}, Case{22, "записи"}}) {
        SCOPED_TRACE(c.recordings);
        EXPECT_TRUE(SurveySummary::headline(subtitledSurvey(c.recordings, 7200))
                        .startsWith(QStringLiteral("Найдено: %1 %2 с текстом, ").arg(c.recordings).arg(c.noun)));
    }

    struct Long {
        std::int64_t count;
        const char* text;
    };
    const Long lines[] = {
        {1, "1 длинная запись с обычным текстом: её разрежет по фразам исходная модель."},
        {3, "3 длинные записи с обычным текстом: их разрежет по фразам исходная модель."},
        {12, "12 длинных записей с обычным текстом: их разрежет по фразам исходная модель."},
        {21, "21 длинная запись с обычным текстом: её разрежет по фразам исходная модель."},
        {25, "25 длинных записей с обычным текстом: их разрежет по фразам исходная модель."},
    };
    // No long recordings means no line at all, rather than a line with zero.
    EXPECT_FALSE(SurveySummary::alignmentLine(0).has_value());
    for (const Long& c : lines) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(SurveySummary::alignmentLine(c.count), QString::fromUtf8(c.text));
    }
}

TEST(SurveySummary, DurationsAreMinutesAndSecondsRounded) {
    struct Case {
        std::optional<double> seconds;
        const char* text;
    };
    // Seconds are rounded to whole seconds first. 59.5 gives 60, shown as 1:00, and 0.4 gives
    // 0:00. Minutes are not folded into hours, so 5400 s shows as 90:00. An absent or NaN duration
    // shows a dash.
    const Case cases[] = {{59.5, "1:00"}, {3725, "62:05"},     {5400, "90:00"},
                          {0.4, "0:00"},  {std::nullopt, "—"}, {std::nan(""), "—"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SurveySummary::duration(c.seconds), QString::fromUtf8(c.text));
    }
}

TEST(SurveySummary, ListsEveryRecordingAndMarksOnesWithoutText) {
    InputSurvey survey = subtitledSurvey(2, 61);
    // A third recording with no transcript and no fingerprint, which the list must still show,
    // marked in orange.
    survey.recordings.push_back({.audio = "/input/без текста.m4a",
                                 .name = "без текста.m4a",
                                 .transcript = std::nullopt,
                                 .duration = 10,
                                 .fingerprint = std::nullopt});
    SurveySummary summary;
    summary.setSurvey(survey);
    auto* list = summary.findChild<QTableWidget*>(QStringLiteral("recordingsList"));
    ASSERT_EQ(list->rowCount(), 3);
    EXPECT_EQ(list->item(0, 0)->text(), QStringLiteral("запись 1.m4a"));
    // 61 s is one minute and one second.
    EXPECT_EQ(list->item(0, 1)->text(), QStringLiteral("1:01"));
    EXPECT_EQ(list->item(0, 2)->text(), QStringLiteral("субтитры"));
    EXPECT_EQ(list->item(2, 2)->text(), QStringLiteral("нет текста"));
    EXPECT_EQ(list->item(2, 2)->foreground().color(), Look::orange());
}

TEST(StartScreen, TheStoppedNoticeSaysNextStartsAfreshOnlyWhenItCan) {
    ScreenModel fixture;
    AppModel& model = fixture.model();
    fixture.surveyed(fixture.folder() / "Записи", subtitledSurvey(3, 600));
    model.start();
    ASSERT_TRUE(model.running());
    model.stop();
    ASSERT_TRUE(runEventsUntil([&] { return !model.running() && model.stoppedNotice().has_value(); }));
    // The screen is built only after the run has stopped. The notice must therefore come from the
    // model's state at construction, not from a signal the screen was connected to.
    Screen s(model);
    auto* notice = child<SymbolLabel>(*s.screen, "stoppedNotice");
    EXPECT_TRUE(notice->isVisibleTo(s.screen));
    // The sentence about "Далее" is appended to the model's own notice because the surveyed input
    // still allows a new run.
    EXPECT_EQ(notice->text(), QString::fromStdString(*model.stoppedNotice()) + QStringLiteral(" «Далее» начнёт новый "
                                                                                              "запуск с начала."));
}

}  // namespace
