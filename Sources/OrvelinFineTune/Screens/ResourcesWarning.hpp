// The start screen's warning while the run resources cannot be found and there is nothing to
// download: why (the error's own text) and a link to the settings window, where the user can point
// the application at a resources folder of their own.
#pragma once

#include <QString>

#include "OrvelinFineTune/Screens/RoundedBox.hpp"

class QLabel;

namespace OrvelinFineTune {

class ResourcesWarning : public RoundedBox {
    Q_OBJECT
public:
    explicit ResourcesWarning(QWidget* parent = nullptr);

    void setMessage(const QString& message);

signals:
    // The link "Указать папку ресурсов…" was clicked.
    void settingsRequested();

private:
    QLabel* message_;
};

}  // namespace OrvelinFineTune
