/*
 * Builds the result screen once and refills it from the model's report each time that report
 * changes. The constructor lays out the fixed parts (headline, findings holder, data line,
 * collapsible numbers grid, and a button bar with the reveal button, the packing spinner and the
 * packing error) and connects the model's signals. showReport then sets the texts and calls
 * showFindings, showNumbers and showPackage: the first two rebuild their widgets from scratch, and
 * the last picks which package part is visible. Files open through a replaceable callback, and
 * folders are revealed through Dialogs.
 */
#include "OrvelinFineTune/Screens/ResultScreen.hpp"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Model/Texts.hpp"
#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"
#include "OrvelinFineTune/Screens/DiscardWidgets.hpp"
#include "OrvelinFineTune/Screens/DisclosureGroup.hpp"
#include "OrvelinFineTune/Screens/Look.hpp"
#include "OrvelinFineTune/Screens/ResultNumbers.hpp"
#include "OrvelinFineTune/Screens/ScreenText.hpp"
#include "OrvelinFineTune/Screens/Spinner.hpp"
#include "OrvelinFineTune/Screens/SymbolLabel.hpp"

namespace OrvelinFineTune {

namespace {

// Replaces what `holder` shows with a new, empty widget laid out by `layout`.
template <typename Layout>
Layout* emptied(QWidget* holder) {
    // The previous contents go first, so rows from an earlier report do not stay beside the new
    // ones.
    discardWidgets(*holder->layout());
    auto* fresh = new QWidget(holder);
    holder->layout()->addWidget(fresh);
    // The new layout's margins are zeroed, so only the holder's own margins (for example the
    // grid's 6-pixel top) set the spacing.
    auto* layout = new Layout(fresh);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

// Makes a named container with a margin-free vertical layout; emptied later fills it with one
// replaceable widget.
QWidget* holder(QWidget* parent, const QString& name) {
    auto* widget = new QWidget(parent);
    widget->setObjectName(name);
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    return widget;
}

void openWithDesktop(const std::filesystem::path& file) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
}

}  // namespace

ResultScreen::ResultScreen(AppModel& model, Dialogs& dialogs, QWidget* parent, OpenFile openFile)
    : QWidget(parent), model_(model), dialogs_(dialogs), openFile_(openFile ? std::move(openFile) : openWithDesktop) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    content_ = new QWidget(this);
    outer->addWidget(content_);
    auto* layout = new QVBoxLayout(content_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);

    QFont headlineFont = Look::title();
    headlineFont.setBold(true);
    // The headline starts out in the accepted look; showReport sets its symbol, colour and text
    // from the verdict.
    headline_ = new SymbolLabel(Symbol::sealFilled, {}, Look::green(), headlineFont, content_);
    headline_->setObjectName(QStringLiteral("headline"));
    layout->addWidget(headline_);

    findings_ = holder(content_, QStringLiteral("findings"));
    layout->addWidget(findings_);

    dataLine_ = Look::wrappingLabel({}, Look::callout(), Look::secondary(), content_);
    dataLine_->setObjectName(QStringLiteral("dataLine"));
    layout->addWidget(dataLine_);

    numbersGroup_ = new DisclosureGroup(QStringLiteral("Цифры"), content_);
    numbersGroup_->setObjectName(QStringLiteral("numbers"));
    numbersGroup_->header()->setObjectName(QStringLiteral("numbers.header"));
    numbers_ = holder(numbersGroup_, QStringLiteral("numbersGrid"));
    numbers_->layout()->setContentsMargins(0, 6, 0, 0);
    numbersGroup_->contentLayout()->addWidget(numbers_);
    layout->addWidget(numbersGroup_);
    // The stretch takes up spare height, which keeps the button bar at the bottom.
    layout->addStretch(1);

    auto* bar = new QHBoxLayout;
    auto* newRun = new QPushButton(QStringLiteral("Новый запуск"), content_);
    newRun->setObjectName(QStringLiteral("newRun"));
    bar->addWidget(newRun);
    bar->addStretch(1);
    auto* report = new QPushButton(QStringLiteral("Открыть отчёт"), content_);
    report->setObjectName(QStringLiteral("openReport"));
    bar->addWidget(report);

    revealPackage_ = new QPushButton(QStringLiteral("Показать модель в папке"), content_);
    revealPackage_->setObjectName(QStringLiteral("revealPackage"));
    revealPackage_->setDefault(true);
    DefaultAction::mark(*revealPackage_);
    bar->addWidget(revealPackage_);

    // The reveal button, the spinner row and the error label sit side by side, and showPackage
    // lets at most one of them show.
    packing_ = new QWidget(content_);
    packing_->setObjectName(QStringLiteral("packing"));
    auto* packingLayout = new QHBoxLayout(packing_);
    packingLayout->setContentsMargins(0, 0, 0, 0);
    packingLayout->addWidget(new Spinner(16, packing_));
    auto* packingText = new QLabel(QStringLiteral("Упаковка модели для Orvelin…"), packing_);
    Look::setTextColor(*packingText, Look::secondary());
    packingLayout->addWidget(packingText);
    bar->addWidget(packing_);

    packingError_ = new QLabel(content_);
    packingError_->setObjectName(QStringLiteral("packingError"));
    // Plain text, so an error message with markup-like characters is shown exactly as written.
    packingError_->setTextFormat(Qt::PlainText);
    packingError_->setWordWrap(true);
    Look::setTextColor(*packingError_, Look::red());
    bar->addWidget(packingError_, 0, Qt::AlignVCenter);
    layout->addLayout(bar);

    connect(newRun, &QPushButton::clicked, this, [this] { model_.newRun(); });
    connect(report, &QPushButton::clicked, this, &ResultScreen::openReport);
    connect(revealPackage_, &QPushButton::clicked, this, &ResultScreen::revealPackage);

    // A report change rebuilds everything. Changes to the work, the packing folders or the packing
    // error only switch the package parts, because nothing else shown depends on them.
    connect(&model_, &AppModel::reportChanged, this, &ResultScreen::showReport);
    connect(&model_, &AppModel::workChanged, this, &ResultScreen::showPackage);
    connect(&model_, &AppModel::packingFoldersChanged, this, &ResultScreen::showPackage);
    connect(&model_, &AppModel::packingErrorChanged, this, &ResultScreen::showPackage);
    // Called once here, so a screen built after the report already exists shows it straight away.
    showReport();
}

void ResultScreen::showReport() {
    const auto& report = model_.report();
    content_->setVisible(report.has_value());
    if (!report) {
        return;
    }
    const auto& verdict = report->verdict;
    headline_->setText(text(Texts::headline(verdict)));
    headline_->setSymbol(verdict.accepted ? Symbol::sealFilled : Symbol::backArrow,
                         verdict.accepted ? Look::green() : Look::orange());
    dataLine_->setText(text(ResultNumbers::dataLine(report->data)));
    showFindings();
    showNumbers();
    showPackage();
}

void ResultScreen::showFindings() {
    auto* layout = emptied<QVBoxLayout>(findings_);
    layout->setSpacing(8);
    const auto findings = Texts::findings(model_.report()->verdict);
    // Each finding becomes one line with a check or a cross, and its object name carries the
    // index: finding.0, finding.1 and so on.
    for (std::size_t index = 0; index < findings.size(); ++index) {
        const auto& finding = findings[index];
        auto* line = new SymbolLabel(finding.ok ? Symbol::check : Symbol::cross, text(finding.text),
                                     finding.ok ? Look::primary() : Look::red(), Look::body(), layout->parentWidget());
        line->setObjectName(QStringLiteral("finding.%1").arg(index));
        layout->addWidget(line);
    }
}

void ResultScreen::showNumbers() {
    auto* grid = emptied<QGridLayout>(numbers_);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    const auto rows = ResultNumbers::rows(model_.report()->verdict);
    for (std::size_t row = 0; row < rows.size(); ++row) {
        for (std::size_t column = 0; column < rows[row].size(); ++column) {
            auto* cell = new QLabel(text(rows[row][column]), grid->parentWidget());
            cell->setObjectName(QStringLiteral("numbers.%1.%2").arg(row).arg(column));
            cell->setTextFormat(Qt::PlainText);
            QFont font = Look::callout();
            // Row 0 is the header from ResultNumbers::rows, so only that row is bold.
            font.setBold(row == 0);
            cell->setFont(font);
            grid->addWidget(cell, static_cast<int>(row), static_cast<int>(column), Qt::AlignLeft);
        }
    }
    // The stretch goes in column 4, one past the last cell, so spare width falls to the right and
    // the four cells keep their natural widths.
    grid->setColumnStretch(static_cast<int>(ResultNumbers::columns), 1);
}

void ResultScreen::showPackage() {
    const auto& report = model_.report();
    // The three states exclude each other: packed wins over packing, and packing wins over failed.
    // A rejected verdict or a missing report hides all three. For example, accepted with no
    // package, not packing and an error set shows only the error.
    const bool accepted = report && report->verdict.accepted;
    const bool packed = accepted && report->package.has_value();
    const bool packing = accepted && !packed && model_.packing();
    const bool failed = accepted && !packed && !packing && model_.packingError().has_value();
    revealPackage_->setVisible(packed);
    packing_->setVisible(packing);
    packingError_->setVisible(failed);
    // The text is cleared whenever packing has not failed, so the label holds no earlier error.
    packingError_->setText(failed ? text(*model_.packingError()) : QString());
}

void ResultScreen::openReport() {
    // Without a work folder there is no report file to open, so the click does nothing.
    if (const auto& work = model_.work()) {
        openFile_(*work / "report.md");
    }
}

void ResultScreen::revealPackage() {
    const auto& report = model_.report();
    if (!report || !report->package) {
        return;
    }
    // A package moved or deleted since is no error: the folder that should hold it is shown.
    const std::filesystem::path package(*report->package);
    std::error_code error;
    // The error_code overload keeps exists from throwing. If it fails it returns false, and the
    // parent folder is shown instead.
    dialogs_.reveal(std::filesystem::exists(package, error) ? package : package.parent_path());
}

}  // namespace OrvelinFineTune
