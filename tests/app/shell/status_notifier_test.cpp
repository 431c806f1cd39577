// SPDX-License-Identifier: Apache-2.0
// The tray icon as Plasma and GNOME's AppIndicator extension see it: a
// StatusNotifierItem over the session bus, with its icon and its menu.
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include "app_home.h"
#include "status_notifier_watcher.h"
#include "support/programs/xvfb.h"

namespace kelomar {
namespace {

// A session bus of the test's own; stopped when destroyed.
class SessionBus {
  public:
    SessionBus() {
        // With --nofork the daemon stays the process started here, so the destructor's kill
        // reaches it. --print-address makes it write its address to the output read below.
        daemon_.start(QStringLiteral("dbus-daemon"),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address")});
        // If the daemon is missing or silent the address stays empty, and the test checks for that
        // before connecting.
        if (daemon_.waitForReadyRead(test::kStartLimitMs)) {
            address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        }
    }
    ~SessionBus() {
        daemon_.kill();
        daemon_.waitForFinished();
    }
    const QString& address() const { return address_; }

  private:
    QProcess daemon_;
    QString address_;
};

// What gdbus prints for a call on `bus`: a way to read D-Bus values as text.
QString gdbusCall(const QString& bus, const QString& service, const QString& path,
                  const QStringList& methodAndArguments) {
    QProcess gdbus;
    gdbus.start(QStringLiteral("gdbus"), QStringList{"call", "--address", bus, "--dest", service,
                                                     "--object-path", path, "--method"} +
                                             methodAndArguments);
    // Error output is returned along with the reply, so when a call fails the reason shows up in
    // the message of the check that follows.
    gdbus.waitForFinished(test::kStartLimitMs);
    return QString::fromUtf8(gdbus.readAllStandardOutput() + gdbus.readAllStandardError());
}

}  // namespace

class StatusNotifierTest : public QObject {
    Q_OBJECT

  private slots:
    void trayIconAndMenuReachTheWatcher();
};

void StatusNotifierTest::trayIconAndMenuReachTheWatcher() {
    test::Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        QSKIP(xvfb.failure().c_str());
    }
    if (QStandardPaths::findExecutable(QStringLiteral("gdbus")).isEmpty()) {
        QSKIP("gdbus is not installed (libglib2.0-bin)");
    }
    // Declared before the connection, the watcher and the application, so it is destroyed after
    // them and the bus outlives its users.
    SessionBus bus;
    QVERIFY2(!bus.address().isEmpty(), "dbus-daemon did not start");
    QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), "watcher");
    QVERIFY(connection.isConnected());
    // Takes its name on the bus before the application starts, so a tray is already there when the
    // application looks for one.
    test::StatusNotifierWatcher watcher(connection);
    QVERIFY(watcher.registered());

    test::AppHome home;
    home.useSessionBus(bus.address());
    const test::Process app = home.start("data", QString::fromStdString(xvfb.display()));
    // The waiting macro keeps running this thread's event loop, which is what delivers the
    // application's registration call to the watcher.
    QTRY_VERIFY2_WITH_TIMEOUT(!watcher.items().isEmpty(), home.log("data"), test::kStartLimitMs);
    const QString item = watcher.items().front();
    // Splits at the first slash, which a bus name cannot contain: ":1.5/StatusNotifierItem" gives
    // the service ":1.5" and the path "/StatusNotifierItem".
    const QString service = item.left(item.indexOf(QLatin1Char('/')));
    const QString path = item.mid(item.indexOf(QLatin1Char('/')));

    const QString properties =
        gdbusCall(bus.address(), service, path,
                  {"org.freedesktop.DBus.Properties.GetAll", "org.kde.StatusNotifierItem"});
    // gdbus prints each property as a quoted name and its value in angle brackets; the patterns
    // here and below follow that form.
    QVERIFY2(properties.contains(QStringLiteral("'Status': <'Active'>")), qPrintable(properties));
    QVERIFY2(properties.contains(QStringLiteral("Kelomar Dovevev")), qPrintable(properties));
    // The screen icon, as pixels or as a file.
    QVERIFY2(properties.contains(
                 QRegularExpression(QStringLiteral("'IconPixmap': <\\[\\(\\d+, \\d+,"))) ||
                 properties.contains(QRegularExpression(QStringLiteral("'IconName': <'[^']+'>"))),
             qPrintable(properties));
    // The menu is a separate object, and its path is taken from the item's own properties instead
    // of being assumed.
    const QRegularExpressionMatch menuPath =
        QRegularExpression(QStringLiteral("'Menu': <objectpath '([^']+)'>")).match(properties);
    QVERIFY2(menuPath.hasMatch(), qPrintable(properties));

    // Asks for the layout from the root item 0, at every depth (-1) and with all properties (empty
    // list). The "--" ends gdbus's options, so that -1 is read as an argument.
    const QString menu = gdbusCall(bus.address(), service, menuPath.captured(1),
                                   {"com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    for (const char* label : {"Kelomar Dovevev", "Configuración…", "Salir"}) {
        // The quotes around the label make the match exact, so a longer label that merely contains
        // the word does not pass.
        QVERIFY2(menu.contains(QStringLiteral("'label': <'%1'>").arg(QString::fromUtf8(label))),
                 qPrintable(menu));
    }
}

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::StatusNotifierTest)
#include "status_notifier_test.moc"
