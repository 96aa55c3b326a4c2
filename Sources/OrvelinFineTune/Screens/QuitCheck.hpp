// Whether the application may quit now. While a run or the writing of a model package is under way
// it asks first; the work is not stopped or saved before quitting, and a run left this way
// continues later from its first unfinished stage.
#pragma once

#include <QString>

class QWidget;

namespace OrvelinFineTune {

class AppModel;
class Dialogs;

namespace QuitCheck {

inline const QString question = QStringLiteral("Дообучение ещё идёт");
inline const QString explanation =
    QStringLiteral("Если выйти, его можно будет продолжить позже с того же этапа: готовые этапы не повторяются.");
inline const QString keepWorking = QStringLiteral("Продолжить работу");
inline const QString quit = QStringLiteral("Выйти");

// True when the model is idle, or when the user answers "Выйти"; "Продолжить работу" (also the
// answer of Return and of closing the question) gives false. Blocks while the question shows.
bool allowsQuit(const AppModel& model, Dialogs& dialogs, QWidget* parent);

}  // namespace QuitCheck
}  // namespace OrvelinFineTune
