// The one look of the application: the Fusion style (with room beside buttons' titles) and a light
// palette forced over whatever the desktop prefers, so every machine draws the same pictures, and
// the few colours and text styles the screens use (a title, a headline, body text, callout text and
// a small monospaced caption).
//
// Sizes are in pixels rather than points so that a desktop's font scaling does not push a screen
// past the window's 720 x 560 minimum. DejaVu Sans, the font every Debian desktop has, draws its
// digits at one width, so counters do not jitter as they change.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>

class QApplication;
class QLabel;
class QPushButton;
class QWidget;

namespace OrvelinFineTune::Look {

// Installs the Fusion style and the light palette on the whole application. Call once, after the
// application object exists and before any window is shown.
void applyLight(QApplication& application);

QColor primary();
QColor secondary();  // explanations and values beside a label
QColor accent();
QColor red();
QColor orange();
QColor green();
QColor blue();
QColor windowBackground();

QFont title();     // the one title of a screen, bold
QFont headline();  // section headings, bold
QFont body();
QFont callout();  // explanations under a control, a little smaller than body text
QFont caption();  // the monospaced log text

// Text colour of a label or any widget that draws text with the window-text role.
void setTextColor(QWidget& widget, const QColor& color);

// A label that wraps at word boundaries and grows to the height its text needs (it is never cut
// off), in the given font and colour. Selecting the text with the mouse is left off unless asked.
QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

// A button drawn as a link: accent-coloured text without a frame, a pointing hand over it.
QPushButton* linkButton(const QString& text, QWidget* parent = nullptr);

}  // namespace OrvelinFineTune::Look
