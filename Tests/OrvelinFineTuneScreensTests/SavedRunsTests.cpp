// The saved runs on the start screen: four rows and a toggle from five runs on, the buttons of
// finished and unfinished runs, the delete question and the trash button of a run being packed.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "OrvelinFineTune/Screens/SavedRunsSection.hpp"
#include "ScreenModel.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using namespace OrvelinFineTune;

// Builds count finished runs named by day, in increasing day order. The second field marks a run
// finished, as the finished and unfinished test shows.
std::vector<ScreenRun> runs(int count) {
    std::vector<ScreenRun> made;
    for (int day = 1; day <= count; ++day) {
        made.push_back({QStringLiteral("2026-12-%1 10-00-00").arg(day, 2, 10, QLatin1Char('0')).toStdString(), true});
    }
    return made;
}

// The names of the rows the section shows, top to bottom.
QStringList shownRows(SavedRunsSection& section) {
    QStringList names;
    for (QWidget* row : section.findChildren<QWidget*>()) {
        if (row->objectName().startsWith(QStringLiteral("run:")) && row->isVisibleTo(&section)) {
            // mid(4) drops the "run:" prefix of the object name.
            names << row->objectName().mid(4);
        }
    }
    return names;
}

// The shown row of the run; rows replaced by a change of the list go only later.
QWidget* row(SavedRunsSection& section, const QString& name) {
    for (QWidget* found : section.findChildren<QWidget*>(QStringLiteral("run:") + name)) {
        // Picks the visible row, since a row replaced by a list change can linger hidden until it
        // is deleted.
        if (found->isVisibleTo(&section)) {
            return found;
        }
    }
    return nullptr;
}

// The section inside a window, as on the start screen.
struct Section {
    ScriptedDialogs dialogs;
    QWidget window;
    SavedRunsSection* section;

    // The section is a child of a window that is never shown, so visibility is judged relative to
    // that window.
    explicit Section(AppModel& model) : section(new SavedRunsSection(model, dialogs, &window)) {}
    bool shown() const { return section->isVisibleTo(&window); }
};

TEST(SavedRuns, FourRunsShowWithoutAToggleAndFiveShowFourAndTheToggle) {
    struct Case {
        int runs;
        QStringList rows;
        bool toggle;
    };
    // No runs hide the section. Four runs show all four, newest first. Five runs show the newest
    // four, plus a toggle that gives the total.
    const Case cases[] = {
        {0, {}, false},
        {4, {"2026-12-04 10-00-00", "2026-12-03 10-00-00", "2026-12-02 10-00-00", "2026-12-01 10-00-00"}, false},
        {5, {"2026-12-05 10-00-00", "2026-12-04 10-00-00", "2026-12-03 10-00-00", "2026-12-02 10-00-00"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.runs);
        ScreenModel fixture(ScreenLaunch::withRuns(runs(c.runs)));
        Section s(fixture.model());
        SavedRunsSection& section = *s.section;
        EXPECT_EQ(s.shown(), c.runs > 0);
        EXPECT_EQ(shownRows(section), c.rows);
        auto* toggle = section.findChild<QPushButton*>(QStringLiteral("savedRunsToggle"));
        EXPECT_EQ(toggle->isVisibleTo(&section), c.toggle);
        if (c.toggle) {
            EXPECT_EQ(toggle->text(), QStringLiteral("Показать все запуски (5)"));
        }
    }
}

TEST(SavedRuns, TheToggleShowsAllRunsAndDeletingDownToFourGoesBackToThePlainList) {
    ScreenModel fixture(ScreenLaunch::withRuns(runs(5)));
    Section s(fixture.model());
    SavedRunsSection& section = *s.section;
    ScriptedDialogs& dialogs = s.dialogs;
    auto* toggle = section.findChild<QPushButton*>(QStringLiteral("savedRunsToggle"));
    // The toggle shows all five runs inside the scroll area and changes its text to offer hiding
    // the older ones.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(section.showsAllRuns());
    EXPECT_EQ(shownRows(section).size(), 5);
    EXPECT_TRUE(section.findChild<QWidget*>(QStringLiteral("savedRunsScroll"))->isVisibleTo(&section));
    EXPECT_EQ(toggle->text(), QStringLiteral("Скрыть старые запуски"));

    // Answer 0 is taken as the delete choice here, as the removed folder below confirms.
    dialogs.willAnswer(0);
    QTest::mouseClick(row(section, "2026-12-01 10-00-00")->findChild<QToolButton*>(QStringLiteral("delete")),
                      Qt::LeftButton);
    // settle lets the deletion and the list refresh finish before the checks.
    settle();
    EXPECT_FALSE(fs::exists(fixture.runs() / "2026-12-01 10-00-00"));
    // With four runs left, the list goes back to its plain form: not showing all runs, and no
    // toggle.
    EXPECT_FALSE(section.showsAllRuns());
    EXPECT_EQ(shownRows(section).size(), 4);
    EXPECT_FALSE(toggle->isVisibleTo(&section));
}

TEST(SavedRuns, FinishedRunsOpenTheirReportAndUnfinishedOnesResumeOnlyWithResources) {
    // located decides only whether an unfinished run's resume button is enabled. Finished runs
    // offer their report and never offer resume.
    for (const bool located : {true, false}) {
        SCOPED_TRACE(located);
        ScreenModel fixture(
            ScreenLaunch::withRuns({{"2026-12-02 10-00-00", true}, {"2026-12-01 10-00-00", false}}, located));
        Section s(fixture.model());
        SavedRunsSection& section = *s.section;
        ScriptedDialogs& dialogs = s.dialogs;
        QWidget* finished = row(section, "2026-12-02 10-00-00");
        QWidget* unfinished = row(section, "2026-12-01 10-00-00");
        EXPECT_NE(finished->findChild<QPushButton*>(QStringLiteral("openReport")), nullptr);
        EXPECT_EQ(finished->findChild<QPushButton*>(QStringLiteral("resume")), nullptr);
        EXPECT_EQ(unfinished->findChild<QPushButton*>(QStringLiteral("openReport")), nullptr);
        EXPECT_EQ(unfinished->findChild<QPushButton*>(QStringLiteral("resume"))->isEnabled(), located);
        EXPECT_EQ(unfinished->findChild<QLabel*>(QStringLiteral("runInput"))->text(), QStringLiteral("Записи"));

        QTest::mouseClick(unfinished->findChild<QToolButton*>(QStringLiteral("reveal")), Qt::LeftButton);
        // Reveal hands the run's own folder to the dialogs.
        EXPECT_EQ(dialogs.revealed, std::vector<fs::path>{fixture.runs() / "2026-12-01 10-00-00"});

        QTest::mouseClick(finished->findChild<QPushButton*>(QStringLiteral("openReport")), Qt::LeftButton);
        // Opening a finished run's report switches the model to the result screen.
        EXPECT_EQ(fixture.model().screen(), AppModel::Screen::result);
    }
}

TEST(SavedRuns, DeletingAsksFirstAndCancellingKeepsTheRun) {
    ScreenModel fixture(ScreenLaunch::withRuns({{"2026-12-02 10-00-00", true}}));
    Section s(fixture.model());
    SavedRunsSection& section = *s.section;
    ScriptedDialogs& dialogs = s.dialogs;
    auto* trash = row(section, "2026-12-02 10-00-00")->findChild<QToolButton*>(QStringLiteral("delete"));
    // No answer is scripted for this first click, and the test expects it to keep the run after
    // asking once.
    QTest::mouseClick(trash, Qt::LeftButton);
    ASSERT_EQ(dialogs.questions.size(), 1U);
    const auto& question = dialogs.questions[0];
    EXPECT_EQ(question.text, QStringLiteral("Удалить запуск?"));
    EXPECT_EQ(question.informativeText,
              QStringLiteral("Папка запуска 2026-12-02 10-00-00 будет удалена вместе с итогом и файлом модели. "
                             "Модель, уже установленная на iPhone, останется."));
    EXPECT_EQ(question.buttons[question.destructiveButton], QStringLiteral("Удалить"));
    // Return and Escape both keep the run.
    EXPECT_EQ(question.defaultButton, question.cancelButton);
    EXPECT_TRUE(fs::exists(fixture.runs() / "2026-12-02 10-00-00"));

    // The second click answers with the destructive button; deleting the only run hides the whole
    // section.
    dialogs.willAnswer(question.destructiveButton);
    QTest::mouseClick(trash, Qt::LeftButton);
    settle();
    EXPECT_FALSE(fs::exists(fixture.runs() / "2026-12-02 10-00-00"));
    EXPECT_FALSE(s.shown());
}

TEST(SavedRuns, ARunBeingPackedCannotBeDeleted) {
    // The first run carries a third field set to true. Opening its report must start packing,
    // which the assertion below checks.
    ScreenModel fixture(ScreenLaunch::withRuns({{"2026-12-02 10-00-00", true, true}, {"2026-12-01 10-00-00", true}}));
    Section s(fixture.model());
    SavedRunsSection& section = *s.section;
    AppModel& model = fixture.model();
    model.openReport(model.savedRuns().front());
    ASSERT_FALSE(model.packingFolders().empty());
    const auto trash = [&](const char* name) {
        return row(section, name)->findChild<QToolButton*>(QStringLiteral("delete"));
    };
    // Only the run being packed has its trash button disabled.
    EXPECT_FALSE(trash("2026-12-02 10-00-00")->isEnabled());
    EXPECT_TRUE(trash("2026-12-01 10-00-00")->isEnabled());

    // Releasing the gate lets packing finish. The test then waits for the packing list to empty
    // and settles before checking that the button is enabled again.
    fixture.packGate.release();
    ASSERT_TRUE(runEventsUntil([&] { return model.packingFolders().empty(); }));
    settle();
    EXPECT_TRUE(trash("2026-12-02 10-00-00")->isEnabled());
}

}  // namespace
