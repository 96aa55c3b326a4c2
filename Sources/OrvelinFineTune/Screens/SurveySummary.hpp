// What the survey of the chosen input found, as the start screen shows it: how many recordings
// with text and how much speech, how many long recordings will be aligned, every problem (red when
// it blocks the run, orange otherwise) and the list of files in a closed group. The group keeps the
// user's open or closed choice when a new survey arrives.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "FineTuneData/InputSurvey.hpp"

class QLabel;
class QTableWidget;
class QVBoxLayout;

namespace OrvelinFineTune {

class DisclosureGroup;

class SurveySummary : public QWidget {
    Q_OBJECT
public:
    explicit SurveySummary(QWidget* parent = nullptr);

    void setSurvey(const FineTuneData::InputSurvey& survey);

    // "Найдено: 3 записи с текстом, 45 мин."
    static QString headline(const FineTuneData::InputSurvey& survey);
    // The line on long plain-text recordings; none when there are none.
    static std::optional<QString> alignmentLine(std::int64_t longRecordings);
    // A recording's length as minutes and seconds ("62:05"); "—" when unknown.
    static QString duration(std::optional<double> seconds);

private:
    QLabel* headline_;
    QLabel* alignment_;
    QWidget* problems_;
    QVBoxLayout* problemsLayout_;
    DisclosureGroup* recordingsGroup_;
    QTableWidget* recordings_;
};

}  // namespace OrvelinFineTune
