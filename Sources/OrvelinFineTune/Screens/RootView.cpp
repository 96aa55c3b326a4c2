#include "OrvelinFineTune/Screens/RootView.hpp"

#include <QLayout>
#include <QVBoxLayout>

#include "OrvelinFineTune/Model/AppModel.hpp"
#include "OrvelinFineTune/Screens/ScreenFactory.hpp"
#include "OrvelinFineTune/Screens/StartScreen.hpp"

namespace OrvelinFineTune {

RootView::RootView(AppModel& model, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), model_(model), dialogs_(dialogs) {
    setObjectName(QStringLiteral("rootView"));
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&model_, &AppModel::screenChanged, this, &RootView::showScreen);
    showScreen();
}

void RootView::showScreen() {
    // The screen may be changing the model from one of its own buttons right now, so it goes once
    // control is back in the event loop.
    if (screen_ != nullptr) {
        screen_->hide();
        screen_->deleteLater();
    }
    switch (model_.screen()) {
        case AppModel::Screen::start: {
            auto* start = new StartScreen(model_, dialogs_, this);
            connect(start, &StartScreen::settingsRequested, this, &RootView::settingsRequested);
            screen_ = start;
            break;
        }
        case AppModel::Screen::settings:
            screen_ = ScreenFactory::runSettings(model_, dialogs_, this);
            break;
        case AppModel::Screen::running:
            screen_ = ScreenFactory::running(model_, dialogs_, this);
            break;
        case AppModel::Screen::result:
            screen_ = ScreenFactory::result(model_, dialogs_, this);
            break;
    }
    // A layout keeps what it measured while its screen was being filled, when parts the screen
    // has hidden since still counted; showing the screen would set the window's minimum from that.
    for (QLayout* inner : screen_->findChildren<QLayout*>()) {
        inner->invalidate();
    }
    layout()->addWidget(screen_);
    screen_->show();
    updateGeometry();
}

QSize RootView::minimumSizeHint() const {
    return QWidget::minimumSizeHint().expandedTo(QSize(minimumWidth, minimumHeight));
}

}  // namespace OrvelinFineTune
