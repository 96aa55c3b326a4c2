/*
 * Paints each Symbol as vector strokes and fills on a 24-unit grid, and turns the drawings into
 * pixmaps and icons. symbolPixmap scales a painter from the grid to the requested size times the
 * device pixel ratio and hands it to paint, which switches on the symbol. Filled symbols then
 * erase their inner marks with cutOut, so each mark is transparent. symbolIcon gathers pixmaps of
 * several sizes into one QIcon.
 */
#include "OrvelinFineTune/Screens/Symbols.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>

namespace OrvelinFineTune {

namespace {

// Every symbol is drawn on a 24 x 24 grid and scaled to the size asked for.
constexpr qreal grid = 24.0;
// Default stroke width in grid units: at 16 pixels the grid scales by 16/24, so the stroke draws
// 1.2 pixels wide.
constexpr qreal line = 1.8;

QPen strokePen(const QColor& color, qreal width = line) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Marks drawn over a filled shape are cut out of it, so they show whatever lies behind the symbol.
void cutOut(QPainter& painter, const std::function<void(QPainter&)>& draw) {
    // save and restore keep the Clear mode, and any pen the callback sets, from reaching later
    // drawing. In Clear mode the painted area becomes fully transparent whatever the colour, so
    // callers pass black.
    painter.save();
    painter.setCompositionMode(QPainter::CompositionMode_Clear);
    draw(painter);
    painter.restore();
}

// A stroke from top down by length, then a dot of radius 1.3 whose centre is 3.2 units below the
// stroke's end.
void exclamation(QPainter& painter, const QColor& color, QPointF top, qreal length) {
    painter.setPen(strokePen(color, 2.2));
    painter.drawLine(top, top + QPointF(0, length));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(top + QPointF(0, length + 3.2), 1.3, 1.3);
}

void tick(QPainter& painter, const QColor& color, qreal width) {
    painter.setPen(strokePen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(QPolygonF({{7.5, 12.5}, {10.6, 15.6}, {16.5, 8.8}}));
}

void cross(QPainter& painter, const QColor& color, qreal width) {
    painter.setPen(strokePen(color, width));
    painter.drawLine(QPointF(8.5, 8.5), QPointF(15.5, 15.5));
    painter.drawLine(QPointF(15.5, 8.5), QPointF(8.5, 15.5));
}

QPainterPath triangle() {
    QPainterPath path;
    path.moveTo(12, 2.8);
    path.lineTo(22.2, 20.5);
    path.lineTo(1.8, 20.5);
    path.closeSubpath();
    return path;
}

QPolygonF octagon() {
    QPolygonF shape;
    for (int corner = 0; corner < 8; ++corner) {
        // The pi/8 offset puts the corners at 22.5, 67.5, … degrees, so the octagon has a flat
        // top, bottom and sides. The corners lie 10 units from the centre (12, 12).
        const double angle = std::numbers::pi / 8 + corner * std::numbers::pi / 4;
        shape << QPointF(12 + 10 * std::cos(angle), 12 + 10 * std::sin(angle));
    }
    return shape;
}

QPolygonF seal() {
    QPolygonF shape;
    constexpr int points = 24;
    for (int corner = 0; corner < points; ++corner) {
        const double angle = corner * 2 * std::numbers::pi / points;
        // Even corners sit at radius 10.8 and odd ones at 9.2, so 24 corners alternate into 12
        // bumps along the edge.
        const double radius = corner % 2 == 0 ? 10.8 : 9.2;
        shape << QPointF(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
    }
    return shape;
}

// A circle of diameter 19 centred on the grid, shared by the ringed symbols.
const QRectF ring(2.5, 2.5, 19, 19);

void paint(QPainter& painter, Symbol symbol, const QColor& color) {
    // Each case starts from a default stroke pen and no brush; filled cases set their own.
    painter.setPen(strokePen(color));
    painter.setBrush(Qt::NoBrush);
    switch (symbol) {
        case Symbol::warningFilled:
            painter.setPen(strokePen(color, 1.5));
            painter.setBrush(color);
            painter.drawPath(triangle());
            cutOut(painter, [](QPainter& p) { exclamation(p, Qt::black, {12, 8}, 5.5); });
            break;
        case Symbol::warning:
            painter.drawPath(triangle());
            exclamation(painter, color, {12, 8.5}, 5);
            break;
        case Symbol::stopFilled:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawPolygon(octagon());
            cutOut(painter, [](QPainter& p) { cross(p, Qt::black, 2.2); });
            break;
        case Symbol::pause:
            painter.drawEllipse(ring);
            painter.setPen(strokePen(color, 2.2));
            painter.drawLine(QPointF(9.5, 8.5), QPointF(9.5, 15.5));
            painter.drawLine(QPointF(14.5, 8.5), QPointF(14.5, 15.5));
            break;
        case Symbol::waveformPlus: {
            // Six bars centred on y 13 at x 2.5, 5.5, … 17.5, each as tall as its entry, beside a
            // plus centred at (20, 6).
            const qreal heights[] = {5, 11, 17, 9, 13, 5};
            for (int bar = 0; bar < 6; ++bar) {
                const qreal x = 2.5 + bar * 3.0;
                painter.drawLine(QPointF(x, 13 - heights[bar] / 2), QPointF(x, 13 + heights[bar] / 2));
            }
            painter.drawLine(QPointF(20, 2.5), QPointF(20, 9.5));
            painter.drawLine(QPointF(16.5, 6), QPointF(23.5, 6));
            break;
        }
        case Symbol::box:
            painter.drawPolygon(QPolygonF({{3, 8}, {12, 4}, {21, 8}, {21, 18}, {12, 22}, {3, 18}}));
            painter.drawPolyline(QPolygonF({{3, 8}, {12, 12}, {21, 8}}));
            painter.drawLine(QPointF(12, 12), QPointF(12, 22));
            painter.drawLine(QPointF(7.5, 6), QPointF(16.5, 10));
            break;
        case Symbol::download:
            painter.drawEllipse(ring);
            painter.drawLine(QPointF(12, 7), QPointF(12, 16.5));
            painter.drawPolyline(QPolygonF({{8, 12.8}, {12, 16.8}, {16, 12.8}}));
            break;
        case Symbol::folder:
            painter.drawPolygon(QPolygonF({{2.5, 5.5}, {9, 5.5}, {11, 7.8}, {21.5, 7.8}, {21.5, 19}, {2.5, 19}}));
            painter.drawLine(QPointF(2.5, 10), QPointF(21.5, 10));
            break;
        case Symbol::trash:
            painter.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
            painter.drawPolyline(QPolygonF({{9, 6}, {9.5, 3.5}, {14.5, 3.5}, {15, 6}}));
            painter.drawPolygon(QPolygonF({{5.5, 6}, {7, 21}, {17, 21}, {18.5, 6}}));
            painter.drawLine(QPointF(10, 10), QPointF(10, 17));
            painter.drawLine(QPointF(14, 10), QPointF(14, 17));
            break;
        case Symbol::diskWarning:
            painter.drawRoundedRect(QRectF(2, 12, 16, 8), 2, 2);
            painter.drawLine(QPointF(5, 16), QPointF(9, 16));
            exclamation(painter, color, {20.5, 2.5}, 6);
            break;
        case Symbol::checkFilled:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
            cutOut(painter, [](QPainter& p) { tick(p, Qt::black, 2.4); });
            break;
        case Symbol::circleDotted: {
            QPen dots = strokePen(color, 2.0);
            // A near-zero dash with round caps draws each dash as a dot, one about every 2.1 pen
            // widths along the ring.
            dots.setDashPattern({0.01, 2.1});
            painter.setPen(dots);
            painter.drawEllipse(ring);
            break;
        }
        case Symbol::crossFilled:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QRectF(1.5, 1.5, 21, 21));
            cutOut(painter, [](QPainter& p) { cross(p, Qt::black, 2.4); });
            break;
        case Symbol::circle:
            painter.drawEllipse(ring);
            break;
        case Symbol::sealFilled:
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawPolygon(seal());
            cutOut(painter, [](QPainter& p) { tick(p, Qt::black, 2.4); });
            break;
        case Symbol::backArrow: {
            painter.drawEllipse(ring);
            QPainterPath path;
            path.moveTo(16, 16);
            path.lineTo(16, 12.5);
            path.cubicTo(16, 10.2, 14.6, 9.5, 12.5, 9.5);
            path.lineTo(8, 9.5);
            painter.drawPath(path);
            painter.drawPolyline(QPolygonF({{10.5, 6.8}, {7.8, 9.5}, {10.5, 12.2}}));
            break;
        }
        case Symbol::check:
            painter.drawEllipse(ring);
            tick(painter, color, line);
            break;
        case Symbol::cross:
            painter.drawEllipse(ring);
            cross(painter, color, line);
            break;
        case Symbol::chevronRight:
            painter.drawPolyline(QPolygonF({{9, 6}, {15, 12}, {9, 18}}));
            break;
        case Symbol::chevronDown:
            painter.drawPolyline(QPolygonF({{6, 9}, {12, 15}, {18, 9}}));
            break;
    }
}

}  // namespace

QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio) {
    // Example: size 16 at ratio 2 gives 32 pixels and a scale of 32/24. A tiny size or ratio still
    // gives at least 1 pixel.
    const int pixels = std::max(1, static_cast<int>(std::lround(size * devicePixelRatio)));
    QPixmap pixmap(pixels, pixels);
    // Filled transparent first, so only painted parts show and the cut-outs stay clear.
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.scale(pixels / grid, pixels / grid);
        paint(painter, symbol, color);
    }
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

QIcon symbolIcon(Symbol symbol, const QColor& color) {
    QIcon icon;
    // Eight sizes at ratios 1 and 2 give sixteen pixmaps for QIcon to choose among.
    for (const int size : {12, 14, 16, 18, 20, 24, 32, 48}) {
        for (const qreal ratio : {1.0, 2.0}) {
            icon.addPixmap(symbolPixmap(symbol, color, size, ratio));
        }
    }
    return icon;
}

}  // namespace OrvelinFineTune
