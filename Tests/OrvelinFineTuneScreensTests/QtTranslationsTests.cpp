// Qt's own dialogs speak Russian once the program has installed Qt's translations: a real file
// dialog, built by Qt (not the desktop's), read by the object names of its parts, and the type
// column it lists folders with.
#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>

#include "OrvelinFineTune/Screens/QtTranslations.hpp"
#include "ScreenModel.hpp"

namespace {

using namespace OrvelinFineTune;

// Returns a marker text when the box or the button is absent, so a change in Qt's dialog makes the
// comparison fail with a readable value instead of crashing.
QString buttonText(const QFileDialog& dialog, QDialogButtonBox::StandardButton which) {
    const auto* box = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    return box && box->button(which) ? box->button(which)->text() : QStringLiteral("<missing>");
}

QString labelText(const QFileDialog& dialog, const char* name) {
    const auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
    return label ? label->text() : QStringLiteral("<missing>");
}

TEST(QtTranslations, TheFolderPickerIsInRussian) {
    // The translator is held for the whole test; a null result means Qt's Russian files were not
    // found in the folder named in the message.
    const std::unique_ptr<QTranslator> translator = QtTranslations::installRussian();
    ASSERT_NE(translator, nullptr) << "Qt's Russian translations are missing from " << QtTranslations::folder().toStdString()
                                   << ": install qt6-translations-l10n";
    QFileDialog dialog;
    // Forces Qt's own widget dialog, whose parts carry the object names read below.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.show();
    settle();

    struct Case {
        const char* name;
        QString shown;
        const char* russian;
    };
    // The texts are read after show and settle, from the finished dialog; a folder's type name
    // comes from the icon provider for the temp folder.
    const Case cases[] = {
        {"look in", labelText(dialog, "lookInLabel"), "Перейти к:"},
        {"directory", labelText(dialog, "fileNameLabel"), "Каталог:"},
        {"choose", buttonText(dialog, QDialogButtonBox::Open), "&Выбрать"},
        {"cancel", buttonText(dialog, QDialogButtonBox::Cancel), "Отмена"},
        {"a folder's type", QFileIconProvider().type(QFileInfo(QDir::tempPath())), "Папка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shown.toStdString(), c.russian);
    }
}

}  // namespace
