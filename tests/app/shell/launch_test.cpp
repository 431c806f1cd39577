// SPDX-License-Identifier: Apache-2.0
// When the status window opens by itself at launch, and how the two
// preferences behind that are read.
#include "shell/launch.h"

#include <QtTest>
#include <fstream>

#include "support/environment/temp_folder.h"

namespace kelomar {

// Checks two decisions from tables of rows: whether the window shows for a given set of launch
// facts, and what a boolean preference reads as for given file contents. Qt Test runs each slot
// once per row of the slot with the same name plus _data, and the fetched names have to match the
// column names. The preference rows go through a real file in a temporary folder, so parsing is
// covered too.
class LaunchTest : public QObject {
    Q_OBJECT

  private slots:
    void windowAtLaunch_data();
    void windowAtLaunch();
    void booleanPreference_data();
    void booleanPreference();
};

void LaunchTest::windowAtLaunch_data() {
    QTest::addColumn<bool>("loginStart");
    QTest::addColumn<bool>("hasPairedDevice");
    QTest::addColumn<bool>("printPairing");
    QTest::addColumn<bool>("trayAvailable");
    QTest::addColumn<bool>("shows");

    QTest::newRow("first start by the user") << false << false << false << true << true;
    QTest::newRow("start by the user, paired") << false << true << false << true << true;
    QTest::newRow("login start, never paired") << true << false << false << true << true;
    // Differs from the row above only in the paired device, and that alone keeps the window
    // closed.
    QTest::newRow("login start, paired: the tray is enough")
        << true << true << false << true << false;
    // printPairing wins over the missing device, which would otherwise open the window as in the
    // first row.
    QTest::newRow("printPairing, start by the user") << false << false << true << true << false;
    QTest::newRow("printPairing, login start") << true << false << true << true << false;
    // Without a tray a paired login start would leave nothing on screen, so the window opens after
    // all.
    QTest::newRow("no tray, login start, paired") << true << true << false << false << true;
    QTest::newRow("no tray, printPairing") << false << false << true << false << false;
}

void LaunchTest::windowAtLaunch() {
    QFETCH(bool, loginStart);
    QFETCH(bool, hasPairedDevice);
    QFETCH(bool, printPairing);
    QFETCH(bool, trayAvailable);
    QFETCH(bool, shows);

    QCOMPARE(showsWindowAtLaunch({.loginStart = loginStart,
                                  .hasPairedDevice = hasPairedDevice,
                                  .printPairing = printPairing,
                                  .trayAvailable = trayAvailable}),
             shows);
}

void LaunchTest::booleanPreference_data() {
    QTest::addColumn<QByteArray>("file");  // empty: no file at all
    QTest::addColumn<bool>("value");

    QTest::newRow("no file") << QByteArray() << false;
    QTest::newRow("absent key") << QByteArray(R"({"vncPort": 5900})") << false;
    QTest::newRow("true") << QByteArray(R"({"printPairing": true})") << true;
    QTest::newRow("false") << QByteArray(R"({"printPairing": false})") << false;
    // Only a JSON true counts. Text, numbers, arrays and objects are not converted, so "true" and
    // 1 both read as false.
    QTest::newRow("text true") << QByteArray(R"({"printPairing": "true"})") << false;
    QTest::newRow("number 1") << QByteArray(R"({"printPairing": 1})") << false;
    QTest::newRow("null") << QByteArray(R"({"printPairing": null})") << false;
    QTest::newRow("array") << QByteArray(R"({"printPairing": [true]})") << false;
    QTest::newRow("object") << QByteArray(R"({"printPairing": {"on": true}})") << false;
    // The text breaks off inside the value, so the file does not parse and the preference falls
    // back to false.
    QTest::newRow("not JSON") << QByteArray(R"({"printPairing": tru)") << false;
    QTest::newRow("not an object") << QByteArray("[true]") << false;
}

void LaunchTest::booleanPreference() {
    QFETCH(QByteArray, file);
    QFETCH(bool, value);

    test::TempFolder folder;
    const std::filesystem::path path = folder.path() / "preferences.json";
    // With an empty column nothing is written, and Preferences is given a path where no file
    // exists.
    if (!file.isEmpty()) {
        std::ofstream(path) << file.toStdString();
    }
    // The namespace is needed: inside the class the plain name finds the test slot, which hides
    // the function under test.
    QCOMPARE(kelomar::booleanPreference(Preferences(path), Preferences::kPrintPairing), value);
}

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::LaunchTest)
#include "launch_test.moc"
