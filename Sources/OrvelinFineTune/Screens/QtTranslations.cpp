#include "OrvelinFineTune/Screens/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <cstring>

namespace OrvelinFineTune::QtTranslations {

namespace {

// The file dialogs' type column: Qt 6 asks for these words under a context that Debian's Russian
// catalogue (made for Qt 6.4) does not have, so a folder would be listed as "Folder".
class FileTypeWords : public QTranslator {
public:
    using QTranslator::QTranslator;

    bool isEmpty() const override { return false; }

    QString translate(const char* context, const char* source, const char*, int) const override {
        if (context == nullptr || source == nullptr || std::strcmp(context, "QAbstractFileIconProvider") != 0) {
            return {};
        }
        struct Word {
            const char* english;
            const char* russian;
        };
        static constexpr Word words[] = {{"Folder", "Папка"}, {"Drive", "Диск"}, {"Unknown", "Неизвестно"}};
        for (const Word& word : words) {
            if (std::strcmp(source, word.english) == 0) {
                return QString::fromUtf8(word.russian);
            }
        }
        return {};
    }
};

}  // namespace

QString folder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

std::unique_ptr<QTranslator> installRussian() {
    auto translator = std::make_unique<QTranslator>();
    // Widgets, dialogs and standard buttons all take their texts from qtbase's catalogue.
    if (!translator->load(QLocale(QLocale::Russian, QLocale::Russia), QStringLiteral("qtbase"), QStringLiteral("_"),
                          folder()) ||
        !QCoreApplication::installTranslator(translator.get())) {
        return nullptr;
    }
    // A child of the catalogue, so both leave the application together.
    QCoreApplication::installTranslator(new FileTypeWords(translator.get()));
    return translator;
}

}  // namespace OrvelinFineTune::QtTranslations
