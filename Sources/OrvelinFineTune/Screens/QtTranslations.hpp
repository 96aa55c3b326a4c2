// Qt's own texts in Russian, like the rest of the interface: the file and folder pickers, the
// standard buttons of dialogs, the context menus of text fields. The translations come with Qt
// (Debian's qt6-translations-l10n); the interface is Russian whatever the user's locale says.
#pragma once

#include <QString>
#include <QTranslator>
#include <memory>

namespace OrvelinFineTune::QtTranslations {

// Where Qt keeps its translation files.
QString folder();

// Loads Qt's Russian translations and installs them in the running application; they stay
// installed while the returned translator lives. Returns nothing when the files are not there
// (Qt's dialogs then stay in English). Call after the application object exists and before any
// dialog is made.
std::unique_ptr<QTranslator> installRussian();

}  // namespace OrvelinFineTune::QtTranslations
