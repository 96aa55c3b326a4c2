#include "OrvelinFineTune/Screens/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>

namespace OrvelinFineTune::QtTranslations {

QString folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

std::unique_ptr<QTranslator> installRussian() {
    auto translator = std::make_unique<QTranslator>();
    // Widgets, dialogs and standard buttons all take their texts from qtbase's catalogue.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder()) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    return translator;
}

}  // namespace OrvelinFineTune::QtTranslations
