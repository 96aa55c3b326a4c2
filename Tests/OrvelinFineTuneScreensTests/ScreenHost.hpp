// A main window of the program's minimum size holding one screen, with the window's Return key
// installed, shown on the test platform; and finding the screen's parts by object name.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QWidget>
#include <stdexcept>
#include <string>

#include "OrvelinFineTune/Screens/DefaultAction.hpp"

class ScreenHost {
public:
    // Takes `screen` into the window.
    explicit ScreenHost(QWidget* screen) {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(screen);
        window.resize(720, 560);
        OrvelinFineTune::DefaultAction::install(window);
        window.show();
    }

    // A plain Return key press sent to the window, as the key reaches it from a focused button.
    void pressReturn() {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(&window, &press);
    }

    // The widget named `name` inside the window; a missing one fails the test.
    template <typename Widget = QWidget>
    Widget& find(const char* name) {
        auto* found = window.findChild<Widget*>(QString::fromUtf8(name));
        if (!found) {
            throw std::runtime_error(std::string("no widget named ") + name);
        }
        return *found;
    }

    // Shown in the window now (all its parents shown too).
    bool shows(const char* name) { return find(name).isVisibleTo(&window); }

    QWidget window;
};
