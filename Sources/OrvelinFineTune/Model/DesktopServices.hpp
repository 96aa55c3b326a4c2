// What the application asks of the desktop, as small interfaces the model is given: a notice when
// a run ends, keeping the computer awake while a run lasts, and showing a file in the file manager.
// The real ones talk to the desktop over D-Bus (DesktopNotifier, LogindSleepInhibitor,
// DesktopFileManager); tests give recording ones. Every call returns at once and never throws: the
// desktop's answer, or its absence, never holds up or fails the caller.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace OrvelinFineTune {

class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows a desktop notification with the title, the body and the desktop's usual sound.
    virtual void notify(const std::string& title, const std::string& body) = 0;
};

class SleepInhibitor {
public:
    // While a lock lives the computer does not go to sleep on its own; destroying it lets it again.
    class Lock {
    public:
        virtual ~Lock() = default;
    };

    virtual ~SleepInhibitor() = default;
    // `reason` is shown to the user by the desktop (for example when they try to suspend).
    virtual std::unique_ptr<Lock> keepAwake(const std::string& reason) = 0;
};

class FileManager {
public:
    virtual ~FileManager() = default;
    // Opens a file manager window that shows the file or folder selected in its parent folder.
    virtual void reveal(const std::filesystem::path& item) = 0;
};

}  // namespace OrvelinFineTune
