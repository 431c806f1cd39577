// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace kelomar::test {

// The part of a desktop's tray that items talk to (what Plasma, or GNOME
// with the AppIndicator extension, runs): org.kde.StatusNotifierWatcher on
// `bus`, with a host registered, noting each item that registers as
// "SERVICE/PATH". Debian packages no tray host that runs without a screen.
//
// Threading: the thread of `bus`. Lifetime: registered while it lives.
class StatusNotifierWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ hostRegistered)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ items)

  public:
    explicit StatusNotifierWatcher(QDBusConnection bus) : bus_(std::move(bus)) {
        registered_ = bus_.registerService(QStringLiteral("org.kde.StatusNotifierWatcher")) &&
                      bus_.registerObject(QStringLiteral("/StatusNotifierWatcher"), this,
                                          QDBusConnection::ExportAllContents);
    }
    ~StatusNotifierWatcher() override {
        bus_.unregisterObject(QStringLiteral("/StatusNotifierWatcher"));
        bus_.unregisterService(QStringLiteral("org.kde.StatusNotifierWatcher"));
    }

    // Whether it took the watcher's name on the bus.
    bool registered() const { return registered_; }

    bool hostRegistered() const { return true; }
    int protocolVersion() const { return 0; }
    const QStringList& items() const { return items_; }

  public slots:
    // Items name either their bus name (at the usual path) or their path (on
    // the caller's connection).
    void RegisterStatusNotifierItem(const QString& serviceOrPath, const QDBusMessage& message) {
        const bool path = serviceOrPath.startsWith(QLatin1Char('/'));
        const QString item = path ? message.service() + serviceOrPath
                                  : serviceOrPath + QStringLiteral("/StatusNotifierItem");
        items_.append(item);
        emit StatusNotifierItemRegistered(item);
    }
    void RegisterStatusNotifierHost(const QString&) {}

  signals:
    void StatusNotifierItemRegistered(const QString& item);
    void StatusNotifierItemUnregistered(const QString& item);
    void StatusNotifierHostRegistered();

  private:
    QDBusConnection bus_;
    bool registered_ = false;
    QStringList items_;
};

}  // namespace kelomar::test
