// The place where recordings are dropped from the file manager: a box with a dashed rounded border
// that turns to the accent colour while a drag with file addresses hovers over it. It takes drags
// that carry a list of addresses (text/uri-list); of a drop only the first address is used, and it
// must name a local file or folder. A drop without addresses is refused and changes nothing.
#pragma once

#include <QWidget>
#include <filesystem>

namespace OrvelinFineTune {

class DropZone : public QWidget {
    Q_OBJECT
public:
    explicit DropZone(QWidget* parent = nullptr);

    // A drag with addresses is over the zone.
    bool targeted() const { return targeted_; }

signals:
    // The first dropped address, as a local path.
    void dropped(const std::filesystem::path& item);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setTargeted(bool targeted);

    bool targeted_ = false;
};

}  // namespace OrvelinFineTune
