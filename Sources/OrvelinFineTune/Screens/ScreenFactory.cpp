#include "OrvelinFineTune/Screens/ScreenFactory.hpp"

#include <QLabel>
#include <QVBoxLayout>

#include "OrvelinFineTune/Screens/Look.hpp"

namespace OrvelinFineTune::ScreenFactory {

namespace {

// Stands in for a screen that is not part of this build yet.
QWidget* placeholder(const QString& name, const QString& title, QWidget* parent) {
    auto* screen = new QWidget(parent);
    screen->setObjectName(name);
    auto* layout = new QVBoxLayout(screen);
    layout->setContentsMargins(24, 24, 24, 24);
    auto* label = new QLabel(title, screen);
    label->setFont(Look::title());
    layout->addWidget(label);
    layout->addStretch(1);
    return screen;
}

}  // namespace

QWidget* runSettings(AppModel&, Dialogs&, QWidget* parent) {
    return placeholder(QStringLiteral("runSettingsScreen"), QStringLiteral("Что для вас важно"), parent);
}

QWidget* running(AppModel&, Dialogs&, QWidget* parent) {
    return placeholder(QStringLiteral("runningScreen"), QStringLiteral("Идёт дообучение"), parent);
}

QWidget* result(AppModel&, Dialogs&, QWidget* parent) {
    return placeholder(QStringLiteral("resultScreen"), QStringLiteral("Итог"), parent);
}

std::unique_ptr<QWidget> settingsWindow(AppModel&, Dialogs&) {
    std::unique_ptr<QWidget> window(
        placeholder(QStringLiteral("settingsWindow"), QStringLiteral("Настройки"), nullptr));
    window->setWindowTitle(QStringLiteral("Настройки"));
    return window;
}

}  // namespace OrvelinFineTune::ScreenFactory
