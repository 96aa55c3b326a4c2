/*
 * Holds the application's fixed light theme. applyLight installs, once at startup, the padding
 * proxy over Fusion, a 13-pixel DejaVu Sans font and the light palette. The other functions hand
 * screens fixed colours, pixel-sized fonts and ready-made labels and link buttons. The fonts from
 * sized copy QApplication::font, so they carry the application family only after applyLight has
 * run.
 */
#include "OrvelinFineTune/Screens/Look.hpp"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStyleFactory>

#include "OrvelinFineTune/Screens/ButtonPaddingStyle.hpp"
#include "OrvelinFineTune/Screens/WrappingLabel.hpp"

namespace OrvelinFineTune::Look {

namespace {

// Only size and weight change; the family and other settings come from the application font.
QFont sized(int pixels, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(pixels);
    font.setBold(bold);
    return font;
}

// The window, text, highlight and link colours equal windowBackground, primary and accent, so
// widgets drawn from the palette match those coloured directly.
QPalette lightPalette() {
    QPalette palette;
    const QColor window(0xEC, 0xEC, 0xEC);
    const QColor text(0x1D, 0x1D, 0x1F);
    const QColor disabledText(0xA0, 0xA0, 0xA0);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    palette.setColor(QPalette::ToolTipBase, QColor(0xFF, 0xFF, 0xE8));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0xF6, 0xF6, 0xF6));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, Qt::white);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xE3, 0xE3, 0xE3));
    palette.setColor(QPalette::Mid, QColor(0xB8, 0xB8, 0xB8));
    palette.setColor(QPalette::Dark, QColor(0x9F, 0x9F, 0x9F));
    palette.setColor(QPalette::Shadow, QColor(0x76, 0x76, 0x76));
    palette.setColor(QPalette::Highlight, accent());
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, accent());
    palette.setColor(QPalette::LinkVisited, accent());
    // Disabled labels, fields and button titles all share the same grey as the placeholder text.
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    return palette;
}

}  // namespace

void applyLight(QApplication& application) {
    // The proxy takes ownership of the Fusion style, and the application takes ownership of the
    // proxy.
    application.setStyle(new ButtonPaddingStyle(QStyleFactory::create(QStringLiteral("Fusion"))));
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(13);
    QApplication::setFont(font);
    QApplication::setPalette(lightPalette());
}

QColor primary() { return {0x1D, 0x1D, 0x1F}; }
QColor secondary() { return {0x6E, 0x6E, 0x73}; }
QColor accent() { return {0x00, 0x7A, 0xFF}; }
QColor red() { return {0xE0, 0x2E, 0x24}; }
QColor orange() { return {0xE6, 0x85, 0x00}; }
QColor green() { return {0x28, 0xA7, 0x45}; }
QColor blue() { return {0x00, 0x7A, 0xFF}; }
QColor windowBackground() { return {0xEC, 0xEC, 0xEC}; }

QFont title() { return sized(20, true); }
QFont headline() { return sized(13, true); }
QFont body() { return sized(13, false); }
QFont callout() { return sized(12, false); }

// A separate monospace family rather than the application font; the style hint lets Qt fall back
// to another monospace font.
QFont caption() {
    QFont font(QStringLiteral("DejaVu Sans Mono"));
    font.setStyleHint(QFont::Monospace);
    font.setPixelSize(11);
    return font;
}

// Both roles are set, so the colour holds whichever of WindowText or Text the widget draws its
// text with.
void setTextColor(QWidget& widget, const QColor& color) {
    QPalette palette = widget.palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget.setPalette(palette);
}

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new WrappingLabel(text, parent);
    label->setFont(font);
    setTextColor(*label, color);
    return label;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // The sheet removes the border and padding, so the button draws as plain accent text;
    // ButtonPaddingStyle's widening gives way to the sheet. The disabled grey matches the
    // palette's disabled text.
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px; color: %1; text-align: left; }"
                                         "QPushButton:disabled { color: #A0A0A0; }")
                              .arg(accent().name()));
    // A Maximum horizontal policy keeps the link no wider than its text, so it never stretches
    // across a row.
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

}  // namespace OrvelinFineTune::Look
