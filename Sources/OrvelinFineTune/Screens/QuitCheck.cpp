/*
 * Asks before quitting, but only while the model is busy.
 */
#include "OrvelinFineTune/Screens/QuitCheck.hpp"

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Screens/Dialogs.hpp"

namespace OrvelinFineTune::QuitCheck {

bool allowsQuit(const AppModel& model, Dialogs& dialogs, QWidget* parent) {
    if (!model.busy()) {
        return true;
    }
    Dialogs::Question ask;
    ask.text = question;
    ask.informativeText = explanation;
    ask.buttons = {keepWorking, quit};
    ask.defaultButton = 0;
    ask.cancelButton = 0;
    // Index 0, "Продолжить работу", is also the default and the cancel answer, so only index 1,
    // "Выйти", allows quitting.
    return dialogs.ask(parent, ask) == 1;
}

}  // namespace OrvelinFineTune::QuitCheck
