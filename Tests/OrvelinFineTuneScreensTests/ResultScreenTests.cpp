/*
 * Checks the result screen that shows a finished fine-tuning run. reportOf builds a fixed
 * PipelineReport, and the fixture's finished, or a saved run, feeds it to the model. ResultView
 * then builds a ScreenHost around a ResultScreen on first use and records every file the screen
 * asks to open. Screen parts are found by object name, and the numbers grid is read cell by cell
 * as numbers.row.column. ResultNumbers and Texts are checked both directly and as the screen shows
 * them, while a stubbed pack step, held back or made to throw, drives the packing states.
 */
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <future>

#include "ModelFixture.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/ResultNumbers.hpp"
#include "OrvelinFineTune/Screens/ResultScreen.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"
#include "ScreenHost.hpp"
#include "ScriptedDialogs.hpp"

namespace {

namespace fs = std::filesystem;
using ClientFineTune::PipelineReport;
using FineTuneData::PairedComparison;
using FineTuneData::Verdict;
using OrvelinFineTune::AppModel;
using OrvelinFineTune::ResultScreen;
using OrvelinFineTune::Symbol;
using OrvelinFineTune::SymbolLabel;

PipelineReport reportOf(bool accepted) {
    PipelineReport report;
    // Twelve recordings read as записей, and a third of an hour shows as 20 minutes in the data
    // line.
    report.data.recordings = 12;
    report.data.trainHours = 1.5;
    report.data.heldOutHours = 1.0 / 3;
    report.verdict.accepted = accepted;
    // The client difference is negative and the guard-set one positive, with an interval that
    // crosses zero, so both signs reach the grid.
    report.verdict.client = PairedComparison{
        .clips = 40, .baseWER = 10, .candidateWER = 8.5, .difference = -1.5, .low = -2.25, .high = -0.75};
    report.verdict.guardSet = PairedComparison{
        .clips = 120, .baseWER = 7.25, .candidateWER = 7.65, .difference = 0.4, .low = -0.1, .high = 0.9};
    report.runtime = "/nowhere/runtime";
    return report;
}

class ResultView {
public:
    ScreenHost& host() {
        // Built on first call, so a test can prepare the model before the screen exists, or build
        // the screen while packing is still under way.
        if (!host_) {
            host_ = std::make_unique<ScreenHost>(new ResultScreen(
                fixture.model(), dialogs, nullptr, [this](const fs::path& file) { opened.push_back(file); }));
        }
        return *host_;
    }

    // The grid's texts, row by row.
    std::vector<std::vector<std::string>> grid() {
        std::vector<std::vector<std::string>> rows;
        // Rows are read until the first one whose column-0 label is missing; each row that is
        // found is read in all four columns.
        for (int row = 0;; ++row) {
            const auto* first = host().window.findChild<QLabel*>(QStringLiteral("numbers.%1.0").arg(row));
            if (!first) {
                return rows;
            }
            std::vector<std::string> cells;
            for (int column = 0; column < 4; ++column) {
                cells.push_back(
                    host()
                        .find<QLabel>(QStringLiteral("numbers.%1.%2").arg(row).arg(column).toUtf8().constData())
                        .text()
                        .toStdString());
            }
            rows.push_back(cells);
        }
    }

    ModelFixture fixture;
    ScriptedDialogs dialogs;
    std::vector<fs::path> opened;

private:
    std::unique_ptr<ScreenHost> host_;
};

TEST(ResultScreen, GridShowsRatesWithAPointAndSignedChanges) {
    ResultView view;
    view.fixture.finished(reportOf(false));
    // Rates get two decimals and a percent sign, and changes an explicit sign: 0.4 becomes +0.40
    // with the interval -0.10…+0.90. The report sets no dropped rates, so the last row shows
    // zeros.
    const std::vector<std::vector<std::string>> expected{
        {"Слова с ошибкой", "Исходная", "Дообученная", "Разница (95%)"},
        {"Ваши записи, без чисел (40)", "10.00%", "8.50%", "-1.50 (-2.25…-0.75)"},
        {"Общая речь (120)", "7.25%", "7.65%", "+0.40 (-0.10…+0.90)"},
        {"Короткие фразы без текста", "0.0%", "0.0%", "+0.0"},
    };
    EXPECT_EQ(view.grid(), expected);
    // Only the header row is bold.
    EXPECT_TRUE(view.host().find<QLabel>("numbers.0.1").font().bold());
    EXPECT_FALSE(view.host().find<QLabel>("numbers.1.1").font().bold());
}

TEST(ResultScreen, GridRowsFollowTheVerdictsNumbers) {
    Verdict verdict;
    // clientAll instead of client switches the first row to the wording with все, and a silence
    // entry adds a row of its own.
    verdict.clientAll =
        PairedComparison{.clips = 7, .baseWER = 20, .candidateWER = 25, .difference = 5, .low = 1, .high = 9.125};
    verdict.silence = Verdict::Silence{.clips = 30, .base = 3.25, .candidate = 6.75};
    verdict.droppedBase = 1.25;
    verdict.droppedCandidate = 0.5;
    // The silence and dropped rows keep one decimal: 6.75 - 3.25 gives +3.5, and 0.5 - 1.25 =
    // -0.75 shows as -0.8. The upper bound 9.125 shows as +9.12.
    const std::vector<OrvelinFineTune::ResultNumbers::Row> expected{
        {"Слова с ошибкой", "Исходная", "Дообученная", "Разница (95%)"},
        {"Ваши записи, все (7)", "20.00%", "25.00%", "+5.00 (+1.00…+9.12)"},
        {"Текст на тишине и шуме (30)", "3.2%", "6.8%", "+3.5"},
        {"Короткие фразы без текста", "1.2%", "0.5%", "-0.8"},
    };
    EXPECT_EQ(OrvelinFineTune::ResultNumbers::rows(verdict), expected);
}

TEST(ResultScreen, DataLineCountsRecordingsInRussian) {
    struct Case {
        std::int64_t recordings;
        const char* noun;
    };
    // 1 and 21 take the singular, 3 the few form, and 5, 11 and 112 the many form; 11 and 112
    // check that the teens override the last digit.
    const Case cases[] = {{1, "запись"},   {3, "записи"},  {5, "записей"},
                          {11, "записей"}, {21, "запись"}, {112, "записей"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recordings);
        FineTuneData::ClientDataset::Summary data;
        data.recordings = c.recordings;
        data.trainHours = 2.5;
        data.heldOutHours = 0.25;
        // 0.25 hours of held-out audio reads as 15 minutes, and the training hours keep one
        // decimal.
        EXPECT_EQ(
            OrvelinFineTune::ResultNumbers::dataLine(data),
            "Обучение: " + std::to_string(c.recordings) + " " + c.noun + ", 2.5 ч; проверка: 15 мин ваших записей.");
    }
}

TEST(ResultScreen, HeadlineFindingsAndDataComeFromTheReport) {
    struct Case {
        const char* name;
        bool accepted;
        Symbol symbol;
    };
    // The headline's symbol follows the verdict, and each of the three findings shows a check or a
    // cross according to its ok flag.
    const Case cases[] = {{"accepted", true, Symbol::sealFilled}, {"rejected", false, Symbol::backArrow}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultView view;
        const PipelineReport report = reportOf(c.accepted);
        view.fixture.finished(report);
        auto& headline = view.host().find<SymbolLabel>("headline");
        EXPECT_EQ(headline.text(), QString::fromStdString(OrvelinFineTune::Texts::headline(report.verdict)));
        EXPECT_EQ(headline.symbol(), c.symbol);
        const auto findings = OrvelinFineTune::Texts::findings(report.verdict);
        ASSERT_EQ(findings.size(), 3U);
        for (std::size_t index = 0; index < findings.size(); ++index) {
            const std::string name = "finding." + std::to_string(index);
            auto& line = view.host().find<SymbolLabel>(name.c_str());
            EXPECT_EQ(line.text(), QString::fromStdString(findings[index].text));
            EXPECT_EQ(line.symbol(), findings[index].ok ? Symbol::check : Symbol::cross);
        }
        EXPECT_EQ(view.host().find<QLabel>("dataLine").text(),
                  QStringLiteral("Обучение: 12 записей, 1.5 ч; проверка: 20 мин ваших записей."));
        EXPECT_FALSE(view.host().shows("numbersGrid")) << "the numbers start closed";
    }
}

TEST(ResultScreen, PackageItemFollowsTheVerdictAndThePackage) {
    struct Case {
        const char* name;
        bool accepted;
        bool package;
        bool reveal;
    };
    // The reveal button appears only for an accepted run with a package. New run and open report
    // are always there, and neither packing line shows once the report is final.
    const Case cases[] = {
        {"accepted with a package", true, true, true},
        {"accepted, nothing packed and nothing packing", true, false, false},
        {"rejected", false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResultView view;
        PipelineReport report = reportOf(c.accepted);
        if (c.package) {
            report.package = (view.fixture.folders() / "model.orvelinmodel").string();
        }
        view.fixture.finished(report);
        EXPECT_TRUE(view.host().shows("newRun"));
        EXPECT_TRUE(view.host().shows("openReport"));
        EXPECT_EQ(view.host().shows("revealPackage"), c.reveal);
        EXPECT_FALSE(view.host().shows("packing"));
        EXPECT_FALSE(view.host().shows("packingError"));
    }
}

TEST(ResultScreen, ReturnRevealsThePackageOrTheFolderThatShouldHoldIt) {
    struct Case {
        const char* name;
        bool fileExists;
    };
    for (const Case& c : {Case{"package in place", true}, Case{"package moved away", false}}) {
        SCOPED_TRACE(c.name);
        ResultView view;
        const fs::path package = view.fixture.folders() / "out" / "model.orvelinmodel";
        if (c.fileExists) {
            view.fixture.folders().write("out/model.orvelinmodel", "zip");
        }
        PipelineReport report = reportOf(true);
        report.package = package.string();
        view.fixture.finished(report);
        view.host().pressReturn();
        // Return goes to the reveal action: the package file when it exists, otherwise the folder
        // meant to hold it.
        EXPECT_EQ(view.dialogs.revealed, std::vector<fs::path>{c.fileExists ? package : package.parent_path()});
    }
}

TEST(ResultScreen, SavedAcceptedRunShowsPackingThenTheRevealButton) {
    ResultView view;
    std::promise<void> proceed;
    // A shared future, because the pack stub has to be a copyable callable. The stub blocks until
    // proceed is set, so the packing state can be seen on screen first.
    std::shared_future<void> go = proceed.get_future().share();
    view.fixture.pipeline.pack = [go](const ClientFineTune::PipelineConfiguration&, const PipelineReport& report) {
        go.wait();
        PipelineReport packed = report;
        packed.package = "/packages/model.orvelinmodel";
        return packed;
    };
    PipelineReport report = reportOf(true);
    report.runtime = (view.fixture.folders() / "runtime").string();
    fs::create_directories(report.runtime);
    const auto folder = view.fixture.savedRun("2026-11-09 14-05-07", view.fixture.folders() / "Записи", report);
    view.fixture.model().openReport(*OrvelinFineTune::RunStore::saved(folder));
    ASSERT_TRUE(view.fixture.model().packing());

    EXPECT_TRUE(view.host().shows("packing"));
    EXPECT_FALSE(view.host().shows("revealPackage"));
    proceed.set_value();
    // Waits for the background pack to finish before checking that the packing line gives way to
    // the reveal button.
    EXPECT_TRUE(ModelFixture::until([&] { return !view.fixture.model().packing(); }));
    EXPECT_FALSE(view.host().shows("packing"));
    EXPECT_TRUE(view.host().shows("revealPackage"));
}

TEST(ResultScreen, FailedPackingShowsItsReasonForAnAcceptedRun) {
    ResultView view;
    // The pack step throws, and the model turns the exception into packingError.
    view.fixture.pipeline.pack = [](const ClientFineTune::PipelineConfiguration&,
                                    const PipelineReport&) -> PipelineReport { throw std::runtime_error("disk full"); };
    PipelineReport report = reportOf(true);
    report.runtime = (view.fixture.folders() / "runtime").string();
    fs::create_directories(report.runtime);
    const auto folder = view.fixture.savedRun("2026-11-09 14-05-07", view.fixture.folders() / "Записи", report);
    view.fixture.model().openReport(*OrvelinFineTune::RunStore::saved(folder));
    // The screen is built before the error arrives, so it has to update itself when packingError
    // appears.
    view.host();
    ASSERT_TRUE(ModelFixture::until([&] { return view.fixture.model().packingError().has_value(); }));
    EXPECT_TRUE(view.host().shows("packingError"));
    EXPECT_EQ(view.host().find<QLabel>("packingError").text(),
              QString::fromStdString(*view.fixture.model().packingError()));
    EXPECT_FALSE(view.host().shows("packing"));
    EXPECT_FALSE(view.host().shows("revealPackage"));
}

TEST(ResultScreen, ButtonsOpenTheReportAndStartAfresh) {
    ResultView view;
    view.fixture.finished(reportOf(false));
    view.host().find<QAbstractButton>("openReport").click();
    // The open callback receives report.md from the run's work folder.
    EXPECT_EQ(view.opened, std::vector<fs::path>{*view.fixture.model().work() / "report.md"});
    view.host().pressReturn();
    EXPECT_TRUE(view.dialogs.revealed.empty()) << "no default button without a package";
    view.host().find<QAbstractButton>("newRun").click();
    EXPECT_EQ(view.fixture.model().screen(), AppModel::Screen::start);
}

TEST(ResultScreen, EmptyWithoutAReport) {
    ResultView view;
    // With no report in the model, the result screen hides the headline and both buttons.
    view.fixture.model().setScreen(AppModel::Screen::result);
    EXPECT_FALSE(view.host().shows("headline"));
    EXPECT_FALSE(view.host().shows("newRun"));
    EXPECT_FALSE(view.host().shows("openReport"));
}

}  // namespace
