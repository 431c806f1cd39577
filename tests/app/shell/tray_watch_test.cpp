// SPDX-License-Identifier: Apache-2.0
// Waiting for a tray that comes up after the application, as at login.
#include "shell/tray_watch.h"

#include <QSignalSpy>
#include <QtTest>

namespace kelomar {

// Drives TrayWatch with a check that counts its own calls, a millisecond apart, through both
// endings: the tray is found on the third check, or the checks run out. Either way the watch must
// stop by itself.
class TrayWatchTest : public QObject {
    Q_OBJECT

  private slots:
    void reportsTheTrayOnceItComesUp() {
        int asked = 0;
        TrayWatch watch([&] { return ++asked == 3; }, std::chrono::milliseconds(1), 30);
        QSignalSpy appeared(&watch, &TrayWatch::trayAppeared);
        watch.start();
        QVERIFY(appeared.wait(5000));
        QCOMPARE(asked, 3);
        QVERIFY(!watch.isWatching());
        // Long enough for several more checks, so one that ran on after the signal would show in
        // the counts.
        QTest::qWait(20);
        QCOMPARE(appeared.count(), 1);
        QCOMPARE(asked, 3);
    }

    void givesUpAfterItsChecks() {
        int asked = 0;
        // The sixth call would succeed, one past the limit of 5.
        TrayWatch watch([&] { return ++asked > 5; }, std::chrono::milliseconds(1), 5);
        QSignalSpy appeared(&watch, &TrayWatch::trayAppeared);
        watch.start();
        QTRY_VERIFY_WITH_TIMEOUT(!watch.isWatching(), 5000);
        QTest::qWait(20);
        QCOMPARE(asked, 5);
        QCOMPARE(appeared.count(), 0);
    }
};

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::TrayWatchTest)
#include "tray_watch_test.moc"
