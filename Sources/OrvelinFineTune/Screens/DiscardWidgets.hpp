// Emptying a layout whose widgets are rebuilt from the model.
#pragma once

#include <QLayout>
#include <QWidget>

namespace OrvelinFineTune {

// Takes every item out of `layout`. Its widgets leave the window at once (so a search of the
// window no longer finds them) and are deleted once control is back in the event loop: one of them
// may be the button whose click led here.
inline void discardWidgets(QLayout& layout) {
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

}  // namespace OrvelinFineTune
