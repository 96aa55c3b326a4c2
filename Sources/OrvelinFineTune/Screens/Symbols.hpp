// The small symbols the screens show beside their texts, painted in code so that no icon theme or
// image plugin decides how they look. Each is drawn in one colour on a transparent square.
#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>

namespace OrvelinFineTune {

enum class Symbol {
    warningFilled,  // a filled triangle with an exclamation mark: an error
    warning,        // the same triangle outlined: a warning
    stopFilled,     // a filled octagon with a cross: something blocks the run
    pause,          // a circle with two bars: a stopped run
    waveformPlus,   // sound waves with a plus: drop recordings here
    box,            // a parcel: resources are missing
    download,       // a circle with a downward arrow: data to download
    folder,         // a folder: show it in the file manager
    trash,          // a bin: delete
    diskWarning,    // a drive with an exclamation mark: too little free space
    checkFilled,    // a filled circle with a tick: a stage is done
    circleDotted,   // a dotted circle: the stage under way
    crossFilled,    // a filled circle with a cross: the stage failed
    circle,         // an empty circle: a stage still to come
    sealFilled,     // a filled seal with a tick: the tuned model is better
    backArrow,      // a circle with a turning-back arrow: keep the base model
    check,          // an outlined circle with a tick: a check passed
    cross,          // an outlined circle with a cross: a check failed
    chevronRight,   // a closed disclosure group
    chevronDown,    // an open disclosure group
};

// The symbol `size` pixels square for a screen of the given device pixel ratio.
QPixmap symbolPixmap(Symbol symbol, const QColor& color, int size, qreal devicePixelRatio = 1.0);

// The same as an icon whose pixmap is drawn afresh for each size and pixel ratio asked for.
QIcon symbolIcon(Symbol symbol, const QColor& color);

}  // namespace OrvelinFineTune
