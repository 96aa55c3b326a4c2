// Shows files in the user's file manager through the freedesktop FileManager1 interface on the
// session bus (ShowItems: a window of the parent folder with the item selected). Without a bus, or
// when no file manager answers, the folder itself is opened instead: the item's folder for a file,
// the folder for a folder.
#pragma once

#include <QDBusConnection>
#include <functional>

#include "OrvelinFineTune/Model/DesktopServices.hpp"

namespace OrvelinFineTune {

class DesktopFileManager : public FileManager {
public:
    // Opens a folder with the desktop's default application ("xdg-open", started detached).
    static void openFolder(const std::filesystem::path& folder);

    // `openFolder` is the fallback; tests pass one that records.
    DesktopFileManager(QDBusConnection bus, std::function<void(const std::filesystem::path&)> openFolder);

    // Returns at once; the fallback runs from the event loop of the calling thread when the file
    // manager's refusal arrives, or at once without a bus. `item` is made absolute first.
    void reveal(const std::filesystem::path& item) override;

private:
    QDBusConnection bus_;
    std::function<void(const std::filesystem::path&)> openFolder_;
};

}  // namespace OrvelinFineTune
