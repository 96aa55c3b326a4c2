/*
 * Shows an InputSurvey as a headline, an optional alignment line, one coloured label per problem
 * and a three-column table of recordings inside a disclosure group. The constructor builds these
 * once. setSurvey refills them, discarding the problem labels each time and sizing the table to
 * its rows. The static helpers format the headline, the alignment line and each length, and keep
 * no state.
 */
#include "OrvelinFineTune/Screens/SurveySummary.hpp"

#include <fmt/format.h>

#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>
#include <cmath>

#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DiscardWidgets.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

namespace {

// Height cap of the recordings table and fixed width of its transcript column, in pixels.
constexpr int recordingsHeight = 160;
constexpr int kindWidth = 170;

}  // namespace

SurveySummary::SurveySummary(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("surveySummary"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    headline_ = Look::wrappingLabel({}, Look::headline(), Look::primary(), this);
    headline_->setObjectName(QStringLiteral("surveyHeadline"));
    layout->addWidget(headline_);
    alignment_ = Look::wrappingLabel({}, Look::callout(), Look::secondary(), this);
    alignment_->setObjectName(QStringLiteral("surveyAlignment"));
    layout->addWidget(alignment_);
    problems_ = new QWidget(this);
    problemsLayout_ = new QVBoxLayout(problems_);
    problemsLayout_->setContentsMargins(0, 0, 0, 0);
    problemsLayout_->setSpacing(6);
    layout->addWidget(problems_);

    recordingsGroup_ = new DisclosureGroup(QStringLiteral("Список файлов"), this);
    recordingsGroup_->setObjectName(QStringLiteral("recordingsGroup"));
    // Columns: file name, length, transcript kind.
    recordings_ = new QTableWidget(0, 3, recordingsGroup_);
    recordings_->setObjectName(QStringLiteral("recordingsList"));
    recordings_->horizontalHeader()->hide();
    recordings_->verticalHeader()->hide();
    recordings_->setShowGrid(false);
    recordings_->setFrameShape(QFrame::NoFrame);
    recordings_->setSelectionMode(QAbstractItemView::NoSelection);
    recordings_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    recordings_->setFocusPolicy(Qt::NoFocus);
    // The vertical scroll bar is always there, so the columns keep their widths whether or not the
    // rows overflow.
    recordings_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    recordings_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    recordings_->setTextElideMode(Qt::ElideMiddle);
    recordings_->setWordWrap(false);
    recordings_->setFont(Look::callout());
    // Each row is one line of the callout font plus 4 pixels.
    recordings_->verticalHeader()->setDefaultSectionSize(QFontMetrics(Look::callout()).height() + 4);
    // The name takes whatever width the length column and the fixed transcript column leave; long
    // names are elided in the middle.
    recordings_->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    recordings_->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    recordings_->horizontalHeader()->setSectionResizeMode(2, QHeaderView::Fixed);
    recordings_->horizontalHeader()->resizeSection(2, kindWidth);
    recordings_->setMaximumHeight(recordingsHeight);
    QPalette palette = recordings_->palette();
    // A transparent base lets the background behind the table show through.
    palette.setColor(QPalette::Base, Qt::transparent);
    recordings_->setPalette(palette);
    recordingsGroup_->contentLayout()->addWidget(recordings_);
    layout->addWidget(recordingsGroup_);
}

void SurveySummary::setSurvey(const FineTuneData::InputSurvey& survey) {
    headline_->setText(headline(survey));
    const auto alignment = alignmentLine(survey.needsAlignment());
    alignment_->setVisible(alignment.has_value());
    alignment_->setText(alignment.value_or(QString()));

    // Labels of the previous survey are removed before the new ones are added, so problems never
    // pile up across surveys.
    discardWidgets(*problemsLayout_);
    const auto problems = survey.problems();
    for (std::size_t index = 0; index < problems.size(); ++index) {
        const auto& problem = problems[index];
        const bool blocks = problem.blocksRun();
        auto* label = new SymbolLabel(blocks ? Symbol::stopFilled : Symbol::warning, text(Texts::describe(problem)),
                                      blocks ? Look::red() : Look::orange(), Look::callout(), problems_);
        // Named problem.0, problem.1 and so on, in the survey's order.
        label->setObjectName(QStringLiteral("problem.%1").arg(index));
        problemsLayout_->addWidget(label);
    }
    problems_->setVisible(!problems.empty());

    // Rows are reused; setItem replaces each cell's old item, which the table deletes.
    recordings_->setRowCount(static_cast<int>(survey.recordings.size()));
    for (int row = 0; row < recordings_->rowCount(); ++row) {
        const auto& recording = survey.recordings[static_cast<std::size_t>(row)];
        auto* name = new QTableWidgetItem(text(recording.name));
        auto* length = new QTableWidgetItem(duration(recording.duration));
        length->setForeground(Look::secondary());
        length->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto* kind = new QTableWidgetItem(text(Texts::describe(recording.transcript)));
        // Orange marks a recording whose transcript is absent.
        kind->setForeground(recording.transcript ? Look::secondary() : Look::orange());
        kind->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        recordings_->setItem(row, 0, name);
        recordings_->setItem(row, 1, length);
        recordings_->setItem(row, 2, kind);
    }
    // As tall as its rows, up to the box's limit; more rows scroll.
    const int rowsHeight = recordings_->verticalHeader()->defaultSectionSize() * recordings_->rowCount() + 2;
    // Example with 18-pixel rows: 3 rows give 56. 10 rows give 182, which is capped at 160 so the
    // rest scroll. No rows give 2, which is raised to 24.
    recordings_->setFixedHeight(std::min(recordingsHeight, std::max(rowsHeight, 24)));
}

QString SurveySummary::headline(const FineTuneData::InputSurvey& survey) {
    // Counts distinct recordings, not every row of the list.
    const auto count = static_cast<std::int64_t>(survey.distinct().size());
    return text(fmt::format("Найдено: {} {} с текстом, {}.", count, Texts::plural(count, "запись", "записи", "записей"),
                            Texts::amount(survey.hours())));
}

std::optional<QString> SurveySummary::alignmentLine(std::int64_t longRecordings) {
    // Zero or a negative count gives no line, and setSurvey then hides the label.
    if (longRecordings < 1) {
        return std::nullopt;
    }
    // The count picks both the noun's form and the pronoun, singular or plural.
    return text(fmt::format("{} {} с обычным текстом: {} разрежет по фразам исходная модель.", longRecordings,
                            Texts::plural(longRecordings, "длинная запись", "длинные записи", "длинных записей"),
                            Texts::plural(longRecordings, "её", "их", "их")));
}

QString SurveySummary::duration(std::optional<double> seconds) {
    // An unknown or impossible length reads as unknown.
    if (!seconds || !std::isfinite(*seconds) || *seconds < 0 || *seconds > 1e12) {
        return QStringLiteral("—");
    }
    // Example: 3725.4 rounds to 3725, giving 62:05; 59.6 rounds to 60, giving 1:00. The 1e12 cap
    // keeps the value within llround's range.
    const auto whole = static_cast<std::int64_t>(std::llround(*seconds));
    return text(fmt::format("{}:{:02}", whole / 60, whole % 60));
}

}  // namespace OrvelinFineTune
