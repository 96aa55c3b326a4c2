/*
 * Widens push buttons beyond the base style's size so the title keeps a fixed side padding; every
 * other element keeps the size the base style gives it.
 */
#include "OrvelinFineTune/Screens/ButtonPaddingStyle.hpp"

#include <algorithm>

namespace OrvelinFineTune {

ButtonPaddingStyle::ButtonPaddingStyle(QStyle* base) : QProxyStyle(base) {}

QSize ButtonPaddingStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& contents,
                                           const QWidget* widget) const {
    QSize size = QProxyStyle::sizeFromContents(type, option, contents, widget);
    if (type == CT_PushButton) {
        const int frame = pixelMetric(PM_DefaultFrameWidth, option, widget);
        // Width only ever grows: a 100-pixel title with a 2-pixel frame needs 100 + 2 * (12 + 2) =
        // 128 pixels, and a wider base size, such as Fusion's minimum for short titles, stands.
        size.setWidth(std::max(size.width(), contents.width() + 2 * (sidePadding + frame)));
    }
    return size;
}

}  // namespace OrvelinFineTune
