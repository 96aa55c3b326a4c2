// A D-Bus message bus of the test's own (a dbus-daemon child process with a minimal configuration:
// no service activation, everything allowed), and fake desktop services that answer on it.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <fstream>
#include <functional>
#include <vector>

#include "../Support/TempFolder.hpp"

class PrivateBus {
public:
    PrivateBus() : folder_("bus") {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            return;
        }
        const auto config = folder_ / "bus.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                 "<busconfig><type>session</type><listen>unix:tmpdir="
                              << folder_.path().string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                 "<allow own=\"*\"/></policy></busconfig>\n";
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--config-file=") + QString::fromStdString(config.string()),
                       QStringLiteral("--nofork"), QStringLiteral("--print-address")});
        while (daemon_.waitForStarted(5000) && !daemon_.canReadLine() && daemon_.waitForReadyRead(5000)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    }
    ~PrivateBus() {
        for (const QString& name : names_) {
            QDBusConnection::disconnectFromBus(name);
        }
        daemon_.kill();
        daemon_.waitForFinished(5000);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    bool running() const { return !address_.isEmpty(); }

    // A new connection to this bus under a name unique in the process.
    QDBusConnection connect() {
        static int counter = 0;
        const QString name = QStringLiteral("test-bus-%1").arg(++counter);
        names_ << name;
        return QDBusConnection::connectToBus(address_, name);
    }

private:
    TempFolder folder_;
    QProcess daemon_;
    QString address_;
    QStringList names_;
};

// A service on the bus, under its well-known name and object path, that records every call and
// answers it: with `answer` when set, otherwise with an empty reply; with nothing when `answer`
// gives an invalid message (the test replies later).
class FakeService : public QDBusVirtualObject {
public:
    FakeService(QDBusConnection connection, const QString& service, const QString& path)
        : connection_(std::move(connection)), service_(service), path_(path) {
        registered = connection_.registerService(service_) && connection_.registerVirtualObject(path_, this);
    }
    ~FakeService() override {
        connection_.unregisterObject(path_);
        connection_.unregisterService(service_);
    }
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        calls.push_back(message);
        const QDBusMessage reply = answer ? answer(message) : message.createReply();
        if (reply.type() != QDBusMessage::InvalidMessage) {
            connection.send(reply);
        }
        return true;
    }
    QString introspect(const QString&) const override { return {}; }

    bool registered = false;
    std::function<QDBusMessage(const QDBusMessage&)> answer;
    std::vector<QDBusMessage> calls;

private:
    QDBusConnection connection_;
    QString service_;
    QString path_;
};
