/*
 * Marks buttons with a dynamic property, and a filter on each window watches the key presses that
 * reach it; a plain Return or Enter clicks the first marked button, among the window's children,
 * that is visible to the window and enabled.
 */
#include "OrvelinFineTune/Screens/DefaultAction.hpp"

#include <QAbstractButton>
#include <QKeyEvent>
#include <QObject>
#include <QWidget>

namespace OrvelinFineTune::DefaultAction {

namespace {

constexpr char property[] = "orvelinDefaultAction";

// Sees every key press that reaches the window itself: those sent to it and those its children
// let pass upwards.
class ReturnFilter : public QObject {
public:
    // Parented to the window, so the filter is deleted together with the window it watches.
    explicit ReturnFilter(QWidget& window) : QObject(&window), window_(window) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != &window_ || event->type() != QEvent::KeyPress) {
            return false;
        }
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad Enter carries KeypadModifier, which is masked off so it still counts as plain;
        // Return with Shift, Ctrl or Alt is left alone.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        if (plain && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // The key is consumed only when a button was clicked; otherwise it goes on to the
            // window.
            return trigger(window_);
        }
        return false;
    }

private:
    QWidget& window_;
};

}  // namespace

void mark(QAbstractButton& button) { button.setProperty(property, true); }

void install(QWidget& window) { window.installEventFilter(new ReturnFilter(window)); }

bool trigger(QWidget& window) {
    for (QAbstractButton* button : window.findChildren<QAbstractButton*>()) {
        if (button->property(property).toBool() && button->isVisibleTo(&window) && button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

}  // namespace OrvelinFineTune::DefaultAction
