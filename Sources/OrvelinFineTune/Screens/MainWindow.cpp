/*
 * Builds the main window around one root view and points both the application menu and the root
 * view's settings request at one settings window. That window is made on the first request and
 * then kept, so later requests show the same window again. On closing, the window decides whether
 * to ask first, and it closes the settings window as well.
 */
#include "OrvelinFineTune/Screens/MainWindow.hpp"

#include <QAction>
#include <QCloseEvent>
#include <QMenuBar>

#include "OrvelinFineTune/Screens/DefaultAction.hpp"
#include "OrvelinFineTune/Screens/QuitCheck.hpp"
#include "OrvelinFineTune/Screens/RootView.hpp"
#include "OrvelinFineTune/Screens/ScreenFactory.hpp"

namespace OrvelinFineTune {

MainWindow::MainWindow(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), model_(model), dialogs_(dialogs), rootView_(new RootView(model, dialogs, this)) {
    setObjectName(QStringLiteral("mainWindow"));
    setWindowTitle(QStringLiteral("Дообучение Orvelin"));
    setCentralWidget(rootView_);
    DefaultAction::install(*this);

    QMenu* menu = menuBar()->addMenu(QStringLiteral("Приложение"));
    QAction* settings = menu->addAction(QStringLiteral("Настройки…"));
    settings->setObjectName(QStringLiteral("settingsAction"));
    // Named outright: the standard Preferences key is empty unless a desktop theme supplies one.
    settings->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    connect(settings, &QAction::triggered, this, &MainWindow::showSettings);
    menu->addSeparator();
    QAction* quit = menu->addAction(QStringLiteral("Выйти"));
    quit->setShortcut(QKeySequence::Quit);
    connect(quit, &QAction::triggered, this, &MainWindow::close);
    connect(rootView_, &RootView::settingsRequested, this, &MainWindow::showSettings);

    // The window opens at the larger of its own minimum hint and 720 x 560, so a screen that needs
    // more than that is not squeezed at start.
    resize(minimumSizeHint().expandedTo(QSize(RootView::minimumWidth, RootView::minimumHeight)));
}

MainWindow::~MainWindow() = default;

void MainWindow::showSettings() {
    if (!settingsWindow_) {
        settingsWindow_ = ScreenFactory::settingsWindow(model_, dialogs_);
        DefaultAction::install(*settingsWindow_);
    }
    settingsWindow_->show();
    settingsWindow_->raise();
    settingsWindow_->activateWindow();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // Closing goes on when the question is off, when the model is idle, or when the user picks
    // "Выйти"; in any other case the event is ignored and the window stays.
    if (asksBeforeClosing_ && !QuitCheck::allowsQuit(model_, dialogs_, this)) {
        event->ignore();
        return;
    }
    // The settings window alone would keep the application running.
    if (settingsWindow_) {
        settingsWindow_->close();
    }
    event->accept();
}

}  // namespace OrvelinFineTune
