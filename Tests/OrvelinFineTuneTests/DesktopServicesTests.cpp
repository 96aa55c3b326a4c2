/*
 * Checks the desktop services, DesktopNotifier, LogindSleepInhibitor and DesktopFileManager,
 * against D-Bus. Without a bus, each call must come back within a second, and a folder to reveal
 * is handed to the fallback callback instead. On a PrivateBus, a FakeService registers the
 * well-known name, records each incoming call and answers as the test says. Those tests are
 * skipped when dbus-daemon is absent. Event-loop waits with short extra pauses make sure a late,
 * unwanted call would still be seen.
 */
#include <gtest/gtest.h>

#include <QDBusArgument>
#include <QDBusUnixFileDescriptor>
#include <QUrl>
#include <chrono>

#include "EventLoop.hpp"
#include "OrvelinFineTune/Model/DesktopFileManager.hpp"
#include "OrvelinFineTune/Model/DesktopNotifier.hpp"
#include "OrvelinFineTune/Model/LogindSleepInhibitor.hpp"
#include "Pipe.hpp"
#include "PrivateBus.hpp"
#include "XdgFolders.hpp"

using namespace OrvelinFineTune;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The same reason text is given to keepAwake and checked in the Inhibit call's arguments.
const std::string reason = "Дообучение модели распознавания";

// Measures the call on the steady clock, so a change of the system time cannot make a slow call
// look fast.
template <typename Call>
std::chrono::steady_clock::duration timed(Call&& call) {
    const auto started = std::chrono::steady_clock::now();
    call();
    return std::chrono::steady_clock::now() - started;
}

}  // namespace

TEST(DesktopServices, WithoutABusEachServiceReturnsAtOnce) {
    // A named connection to a socket path that does not exist. It is removed again by the same
    // name at the end of the test.
    const QDBusConnection none =
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    ASSERT_FALSE(none.isConnected());
    std::vector<fs::path> opened;
    DesktopNotifier notifier(none, [] { return false; });
    LogindSleepInhibitor inhibitor(none);
    DesktopFileManager files(none, [&](const fs::path& folder) { opened.push_back(folder); });
    const TempFolder folder("reveal");
    const auto file = folder.write("runs/report.md", "# Report");

    EXPECT_LT(timed([&] { EXPECT_NO_THROW(notifier.notify("Модель готова", "Тело")); }), 1s);
    // Even with no bus, keepAwake hands back a lock object rather than null.
    EXPECT_LT(timed([&] { EXPECT_NE(inhibitor.keepAwake(reason), nullptr); }), 1s);
    EXPECT_LT(timed([&] { files.reveal(file); }), 1s);
    EXPECT_LT(timed([&] { files.reveal(folder / "runs"); }), 1s);
    // Revealing the file opens its parent, "runs", and revealing the folder opens "runs" itself,
    // so both entries are the same path.
    EXPECT_EQ(opened, (std::vector<fs::path>{folder / "runs", folder / "runs"}))
        << "without a file manager the folder itself is opened";
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

TEST(DesktopServices, TheDesktopsOwnBusesAbsentMeanNothingHappens) {
    // The process-wide buses, asked for the first time with nothing to connect to.
    const TempFolder runtime("runtime");
    // The session address is removed, the system bus points at a socket that nothing created in
    // the temporary runtime folder, and DISPLAY is unset. Asking for the process-wide buses then
    // finds nothing to connect to.
    const ScopedVariable session("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    const ScopedVariable system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (runtime / "no-system-bus").string());
    const ScopedVariable display("DISPLAY", std::nullopt);
    const ScopedVariable runtimeDir("XDG_RUNTIME_DIR", runtime.path().string());
    const auto elapsed = timed([&] {
        DesktopNotifier notifier(QDBusConnection::sessionBus(), [] { return false; });
        notifier.notify("Модель готова", "Тело");
        LogindSleepInhibitor inhibitor(QDBusConnection::systemBus());
        auto lock = inhibitor.keepAwake(reason);
        EXPECT_NE(lock, nullptr);
    });
    EXPECT_LT(elapsed, 1s);
}

TEST(DesktopServices, ANotificationReachesTheDesktopOnlyWhileTheWindowIsInactive) {
    PrivateBus bus;
    if (!bus.running()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    FakeService service(bus.connect(), QStringLiteral("org.freedesktop.Notifications"),
                        QStringLiteral("/org/freedesktop/Notifications"));
    ASSERT_TRUE(service.registered);
    // Each Notify call gets a reply carrying the id 7.
    service.answer = [](const QDBusMessage& call) { return call.createReply(QVariant::fromValue(7U)); };

    bool active = true;
    DesktopNotifier notifier(bus.connect(), [&] { return active; });
    // The window counts as active here, so this notice must never reach the bus.
    notifier.notify("Модель готова", "не должно прийти");
    active = false;
    notifier.notify("Дообучение не помогло", "Лучше оставить исходную модель.");
    ASSERT_TRUE(runEventsUntil([&] { return !service.calls.empty(); }));
    // A further 200 ms of events lets a wrongly posted first notice arrive and be counted before
    // the size check.
    runEventsUntil([] { return false; }, 200ms);

    ASSERT_EQ(service.calls.size(), 1U) << "nothing was posted while the window was active";
    const QDBusMessage& call = service.calls[0];
    EXPECT_EQ(call.interface(), QStringLiteral("org.freedesktop.Notifications"));
    EXPECT_EQ(call.member(), QStringLiteral("Notify"));
    const QList<QVariant> arguments = call.arguments();
    // Notify takes eight arguments: index 1 is the id to replace, 3 the summary, 4 the body and 6
    // the hints map.
    ASSERT_EQ(arguments.size(), 8);
    EXPECT_EQ(arguments[3].toString(), QStringLiteral("Дообучение не помогло"));
    EXPECT_EQ(arguments[4].toString(), QStringLiteral("Лучше оставить исходную модель."));
    EXPECT_EQ(arguments[1].toUInt(), 0U) << "a new notice, replacing none";
    QVariantMap hints;
    // The hints arrive as a D-Bus map argument and must be read out into a QVariantMap before
    // lookup.
    arguments[6].value<QDBusArgument>() >> hints;
    EXPECT_TRUE(hints.contains(QStringLiteral("sound-name")));
}

// A bus with a stand-in for logind, for the inhibitor tests.
class LogindTest : public ::testing::Test {
protected:
    // The inhibitor's reply carries a file descriptor. A bus that cannot pass descriptors cannot
    // run these tests, so they are skipped.
    void SetUp() override {
        if (!bus_.running()) {
            GTEST_SKIP() << "dbus-daemon is not installed";
        }
        system_ = bus_.connect();
        if (!(system_.connectionCapabilities() & QDBusConnection::UnixFileDescriptorPassing)) {
            GTEST_SKIP() << "this bus cannot pass file descriptors";
        }
        logind_ = std::make_unique<FakeService>(system_, QStringLiteral("org.freedesktop.login1"),
                                                QStringLiteral("/org/freedesktop/login1"));
        ASSERT_TRUE(logind_->registered);
    }
    void TearDown() override { logind_.reset(); }

    PrivateBus bus_;
    // An empty-named connection that stays unconnected until SetUp assigns the private bus
    // connection.
    QDBusConnection system_{QString()};
    std::unique_ptr<FakeService> logind_;
    // The write end goes to the inhibitor inside logind's reply. After the test closes its own
    // copy, the read side only reports a hang-up once the inhibitor's copy is closed too.
    Pipe held_;
};

TEST_F(LogindTest, TheInhibitorHoldsLogindsDescriptorExactlyWhileTheLockLives) {
    auto& logind = *logind_;
    auto& held = held_;
    logind.answer = [&](const QDBusMessage& call) {
        // The write end is wrapped in a QDBusUnixFileDescriptor, which holds its own duplicate, so
        // the test can close its write end once the call has been made.
        return call.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(held.writeEnd())));
    };

    LogindSleepInhibitor inhibitor(bus_.connect());
    auto lock = inhibitor.keepAwake(reason);
    ASSERT_TRUE(runEventsUntil([&] { return !logind.calls.empty(); }));
    held.closeWriteEnd();
    const QList<QVariant> arguments = logind.calls[0].arguments();
    ASSERT_EQ(arguments.size(), 4);
    EXPECT_EQ(logind.calls[0].member(), QStringLiteral("Inhibit"));
    // The Inhibit arguments are what, who, why and mode. Only "who" at index 1 is left unchecked.
    EXPECT_EQ(arguments[0].toString(), QStringLiteral("sleep:idle"));
    EXPECT_EQ(arguments[2].toString().toStdString(), reason);
    EXPECT_EQ(arguments[3].toString(), QStringLiteral("block"));

    // Gives 300 ms of events for a wrong early close to show as a hang-up.
    runEventsUntil([] { return false; }, 300ms);
    EXPECT_FALSE(held.hungUp()) << "the inhibition is held while the lock lives";
    lock.reset();
    EXPECT_TRUE(runEventsUntil([&] { return held.hungUp(); })) << "the descriptor is closed with the lock";
}

TEST_F(LogindTest, AnInhibitionThatArrivesAfterTheLockIsGoneIsDroppedAtOnce) {
    auto& logind = *logind_;
    auto& held = held_;
    // The answer gives an empty message, so no reply goes out on its own. The test sends the reply
    // itself after the lock is already gone.
    logind.answer = [](const QDBusMessage&) { return QDBusMessage(); };

    LogindSleepInhibitor inhibitor(bus_.connect());
    // The lock is released before logind has answered, so the descriptor arrives with no lock left
    // to hold it.
    inhibitor.keepAwake(reason).reset();
    ASSERT_TRUE(runEventsUntil([&] { return !logind.calls.empty(); }));
    system_.send(logind.calls[0].createReply(QVariant::fromValue(QDBusUnixFileDescriptor(held.writeEnd()))));
    held.closeWriteEnd();
    // A descriptor that arrives for a lock already released must be closed at once, which the read
    // side sees as a hang-up.
    EXPECT_TRUE(runEventsUntil([&] { return held.hungUp(); }));
}

TEST(DesktopServices, RevealAsksTheFileManagerAndFallsBackToOpeningTheFolder) {
    PrivateBus bus;
    if (!bus.running()) {
        GTEST_SKIP() << "dbus-daemon is not installed";
    }
    const TempFolder folder("reveal");
    const auto package = folder.write("Запуски/2026-11-09 14-05-07/model #1.orvelinmodel", "zip");
    std::vector<fs::path> opened;
    DesktopFileManager files(bus.connect(), [&](const fs::path& open) { opened.push_back(open); });

    // No file manager on the bus: the bus refuses and the folder opens instead.
    files.reveal(package);
    files.reveal(folder / "Запуски");
    ASSERT_TRUE(runEventsUntil([&] { return opened.size() == 2; }));
    EXPECT_EQ(opened[0], package.parent_path());
    EXPECT_EQ(opened[1], folder / "Запуски");

    FakeService fileManager(bus.connect(), QStringLiteral("org.freedesktop.FileManager1"),
                            QStringLiteral("/org/freedesktop/FileManager1"));
    ASSERT_TRUE(fileManager.registered);
    files.reveal(package);
    ASSERT_TRUE(runEventsUntil([&] { return !fileManager.calls.empty(); }));
    // A further 200 ms of events would catch a fallback open that came on top of a successful
    // ShowItems call.
    runEventsUntil([] { return false; }, 200ms);
    EXPECT_EQ(opened.size(), 2U) << "a file manager that answers is not second-guessed";
    EXPECT_EQ(fileManager.calls[0].member(), QStringLiteral("ShowItems"));
    const QStringList uris = fileManager.calls[0].arguments().at(0).toStringList();
    ASSERT_EQ(uris.size(), 1);
    EXPECT_TRUE(uris[0].startsWith(QStringLiteral("file:///")));
    // The package name holds non-ASCII letters, spaces and "#". Decoding the URI back must give
    // the exact path, so these characters must have been percent-encoded rather than read as a
    // fragment.
    EXPECT_EQ(QUrl(uris[0]).toLocalFile().toStdString(), package.string());
}
