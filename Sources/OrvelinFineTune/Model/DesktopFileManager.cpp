/*
 * Reveals an item over the session bus and falls back to opening a folder. reveal makes the path
 * absolute and normalised, then sends ShowItems without waiting. On an error reply, or at once
 * when there is no bus, it calls the fallback with the folder to open. openFolder, the usual
 * fallback, launches xdg-open detached.
 */
#include "OrvelinFineTune/Model/DesktopFileManager.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QProcess>
#include <QStringList>
#include <QUrl>

namespace OrvelinFineTune {
namespace {

namespace fs = std::filesystem;

// A folder opens as itself. Anything else, including a path that does not exist or cannot be
// checked, opens its parent.
fs::path folderToOpen(const fs::path& item) {
    std::error_code ignored;
    return fs::is_directory(item, ignored) ? item : item.parent_path();
}

}  // namespace

void DesktopFileManager::openFolder(const fs::path& folder) {
    // The path is absolute, so the opener never mistakes it for an option.
    QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromStdString(folder.string())});
}

DesktopFileManager::DesktopFileManager(QDBusConnection bus, std::function<void(const fs::path&)> openFolder)
    : bus_(std::move(bus)), openFolder_(std::move(openFolder)) {}

void DesktopFileManager::reveal(const fs::path& item) {
    std::error_code ignored;
    fs::path absolute = fs::absolute(item, ignored).lexically_normal();
    // For example, "/a/b/" normalises with an empty filename and becomes "/a/b", while the root
    // "/" is kept as it is.
    if (!absolute.has_filename() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    if (!bus_.isConnected()) {
        openFolder_(folderToOpen(absolute));
        return;
    }
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    const QString uri = QUrl::fromLocalFile(QString::fromStdString(absolute.string())).toString(QUrl::FullyEncoded);
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    message << QStringList{uri} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(message));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished,
                     [absolute, open = openFolder_](QDBusPendingCallWatcher* finished) {
                         finished->deleteLater();
                         if (finished->isError()) {
                             open(folderToOpen(absolute));
                         }
                     });
}

}  // namespace OrvelinFineTune
