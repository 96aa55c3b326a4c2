// A label of a symbol and a text side by side, both in one colour: the symbol sits at the text's
// first line, and the text wraps onto as many lines as it needs and is never cut off.
#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

#include "OrvelinFineTune/Screens/Symbols.hpp"

class QLabel;

namespace OrvelinFineTune {

class SymbolLabel : public QWidget {
    Q_OBJECT
public:
    SymbolLabel(Symbol symbol, const QString& text, const QColor& color, const QFont& font, QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setSymbol(Symbol symbol, const QColor& color);
    Symbol symbol() const { return symbol_; }
    // The text can be selected with the mouse and copied.
    void setSelectable(bool selectable);

private:
    void drawSymbol();

    Symbol symbol_;
    QColor color_;
    QLabel* image_;
    QLabel* text_;
};

// A symbol on its own, `size` pixels square.
QLabel* symbolImage(Symbol symbol, const QColor& color, int size, QWidget* parent = nullptr);

}  // namespace OrvelinFineTune
