// The Return key of a window: it clicks the window's default button. Outside a dialog a default push
// button does nothing by itself, so each window installs this once, and each screen marks the button
// that answers Return. When a window holds several marked buttons (the screen's and a panel's), the
// first one that is visible and enabled, in the order the window's children are created, is clicked;
// with none the key does nothing. A widget that uses Return itself (a text field) keeps it.
#pragma once

class QAbstractButton;
class QWidget;

namespace OrvelinFineTune::DefaultAction {

// Marks `button` as one its window clicks on Return.
void mark(QAbstractButton& button);

// Makes Return and Enter in `window` (and every widget inside it that lets the key pass) click the
// window's default button.
void install(QWidget& window);

// Clicks the button Return would click; false when there is none.
bool trigger(QWidget& window);

}  // namespace OrvelinFineTune::DefaultAction
