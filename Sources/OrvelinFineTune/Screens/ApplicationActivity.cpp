/*
 * Compares the application state reported by QGuiApplication with Qt::ApplicationActive; no window
 * is consulted.
 */
#include "OrvelinFineTune/Screens/ApplicationActivity.hpp"

#include <QGuiApplication>

namespace OrvelinFineTune {

bool applicationIsActive() { return QGuiApplication::applicationState() == Qt::ApplicationActive; }

}  // namespace OrvelinFineTune
