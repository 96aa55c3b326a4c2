// Whether the user is looking at this application: one of its windows (the main window, the
// settings window, a dialog) is the desktop's active window. Desktop notices are held back then.
#pragma once

namespace OrvelinFineTune {

// Asks the application's state, not any one window. Main thread only.
bool applicationIsActive();

}  // namespace OrvelinFineTune
