// SPDX-License-Identifier: Apache-2.0
// Which sharing settings the menu links to, on each desktop, and that the
// link starts the desktop's own program with the right arguments.
#include "views/settings_links.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace kelomar {

// Runs one check over a table of desktop names and installed programs. For each row it puts small
// scripts in place of the programs, asks for the links with only those on PATH, and follows the
// sharing link if there is one. The script leaves a record of its name and arguments, which is
// compared with the row.
class SettingsLinksTest : public QObject {
    Q_OBJECT

  private slots:
    void sharingLinkForDesktop_data();
    void sharingLinkForDesktop();
};

void SettingsLinksTest::sharingLinkForDesktop_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("started");  // program and arguments; empty: no link

    const QStringList both{"gnome-control-center", "krfb"};
    QTest::newRow("GNOME") << "GNOME" << both << "gnome-control-center sharing";
    // The desktop name can be a list separated by colons, of which one entry is enough to match.
    QTest::newRow("Ubuntu's GNOME") << "ubuntu:GNOME" << both << "gnome-control-center sharing";
    QTest::newRow("Plasma") << "KDE" << both << "krfb";
    // The other desktop's program is installed here, but it must not be offered in place of the
    // missing one.
    QTest::newRow("GNOME without its settings") << "GNOME" << QStringList{"krfb"} << "";
    QTest::newRow("Plasma without krfb") << "KDE" << QStringList{"gnome-control-center"} << "";
    QTest::newRow("wlroots") << "sway" << both << "";
    QTest::newRow("no desktop named") << "" << both << "";
}

void SettingsLinksTest::sharingLinkForDesktop() {
    QFETCH(QString, desktop);
    QFETCH(QStringList, installed);
    QFETCH(QString, started);

    // Stand-ins for the desktop's programs, alone on $PATH, that note how
    // they were started.
    QTemporaryDir bin;
    const QString record = bin.filePath("started");
    for (const QString& program : installed) {
        QFile script(bin.filePath(program));
        QVERIFY(script.open(QIODevice::WriteOnly));
        // Writes to a temporary name and then renames it, so the record is complete as soon as it
        // exists and the wait below cannot read half a line.
        script.write(
            QStringLiteral("#!/bin/sh\necho \"%1 $*\" > \"%2.tmp\"; mv \"%2.tmp\" \"%2\"\n")
                .arg(program, record)
                .toUtf8());
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.path().toUtf8());
    const SettingsLinks links = SettingsLinks::forDesktop(desktop);
    // Restored before the link is followed, because the script needs mv from the usual PATH. The
    // link must thus have kept the program's full path.
    qputenv("PATH", path);

    QVERIFY(!links.openLocalNetwork);
    QCOMPARE(bool(links.openSharing), !started.isEmpty());
    if (!links.openSharing) {
        return;
    }
    links.openSharing();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record), 10000);
    QFile file(record);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Trimming removes the newline of echo and the space left when there are no arguments: "krfb "
    // becomes "krfb".
    QCOMPARE(QString::fromUtf8(file.readAll()).trimmed(), started);
}

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::SettingsLinksTest)
#include "settings_links_test.moc"
