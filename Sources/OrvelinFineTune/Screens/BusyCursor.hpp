// Shows the busy cursor over the whole application while it lives: for work the main thread does
// itself and the user has to wait for.
#pragma once

#include <QGuiApplication>

namespace OrvelinFineTune {

class BusyCursor {
public:
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

}  // namespace OrvelinFineTune
