// SPDX-License-Identifier: Apache-2.0
// The autostart entry as desktops read it: GLib's key-file and command-line
// parsers (what GNOME's session uses) stand in for the login session.
#include "shell/autostart_entry.h"

#include <glib.h>

#include <QtTest>
#include <fstream>
#include <memory>

#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

// Has AutostartEntry write an entry into a temporary folder and reads it back through GLib, so the
// checks rest on what an outside parser understands and not on the exact text. Reading goes in
// steps: the file becomes a key file, a key becomes an unescaped string, and the Exec string
// becomes an argument list. Other tests go the opposite way: they put a file of their own at the
// entry's path and ask the entry whether it is on, or switch it off. Tests that touch files each
// make their own folder, so no entry carries over.
struct KeyFileFree {
    void operator()(GKeyFile* file) const { g_key_file_free(file); }
};
using KeyFile = std::unique_ptr<GKeyFile, KeyFileFree>;

KeyFile loadKeyFile(const std::filesystem::path& path) {
    KeyFile file(g_key_file_new());
    GError* error = nullptr;
    // On failure GLib allocates the error, which has to be freed here; the key file itself is
    // released by its owner on return.
    if (!g_key_file_load_from_file(file.get(), path.c_str(), G_KEY_FILE_NONE, &error)) {
        g_clear_error(&error);
        return nullptr;
    }
    return file;
}

QString keyValue(GKeyFile* file, const char* key) {
    // The value comes back with the key file's own backslash escapes already undone, so only the
    // command-line quoting is left for execCommand. An absent key gives null, which becomes a null
    // QString, and g_free accepts null.
    gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, key, nullptr);
    const QString text = value != nullptr ? QString::fromUtf8(value) : QString();
    g_free(value);
    return text;
}

// The command an Exec value runs, with "%%" read as '%' first, as GLib's
// launcher does before it splits the line.
QStringList execCommand(const QString& exec) {
    QString expanded = exec;
    // A program at /srv/100%/%f has to stand in the file as /srv/100%%/%%f; this step turns it
    // back into the real path before the quotes are read.
    expanded.replace(QStringLiteral("%%"), QStringLiteral("%"));
    gchar** argv = nullptr;
    GError* error = nullptr;
    // Fails on an unclosed quote or on text with no words. The empty list returned then cannot
    // equal an expected command, so a broken Exec line fails the comparison.
    if (!g_shell_parse_argv(expanded.toUtf8().constData(), nullptr, &argv, &error)) {
        g_clear_error(&error);
        return {};
    }
    QStringList arguments;
    for (gchar** argument = argv; *argument != nullptr; ++argument) {
        arguments << QString::fromUtf8(*argument);
    }
    g_strfreev(argv);
    return arguments;
}

void writeFile(const std::filesystem::path& path, const QByteArray& contents) {
    // The stream is a temporary, closed at the end of this statement, so the contents are on disk
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << contents.toStdString();
}

}  // namespace

class AutostartEntryTest : public QObject {
    Q_OBJECT

  private slots:
    void writtenEntryRunsTheProgramAsLoginStart_data();
    void writtenEntryRunsTheProgramAsLoginStart();
    void switchingOffRemovesTheEntry();
    void entriesThatDoNotStartUs_data();
    void entriesThatDoNotStartUs();
    void foreignFileIsLeftAlone();
    void unwritableFolderRefusesAndStaysOff();
    void loginStartArgument_data();
    void loginStartArgument();
};

void AutostartEntryTest::writtenEntryRunsTheProgramAsLoginStart_data() {
    QTest::addColumn<QString>("program");

    QTest::newRow("plain") << "/usr/bin/kelomar-dovevev";
    QTest::newRow("spaces") << "/opt/Kelomar Dovevev/bin/kelomar-dovevev";
    // A raw string: the backslash and both kinds of quote belong to the path. They have to survive
    // the key file's escaping and the command line's quoting.
    QTest::newRow("shell characters") << R"(/home/a$b/`x`/"q" 'r' \s;&|*?/kelomar-dovevev)";
    QTest::newRow("percent") << "/srv/100%/%f/kelomar-dovevev";
    QTest::newRow("not ASCII") << "/home/josé/compilación/kelomar-dovevev";
}

void AutostartEntryTest::writtenEntryRunsTheProgramAsLoginStart() {
    QFETCH(QString, program);
    test::TempFolder root;
    // Two levels that the test does not create, so switching on has to make the missing folders as
    // well.
    const std::filesystem::path folder = root.path() / "config" / "autostart";
    AutostartEntry entry(folder, program.toStdString());

    QVERIFY(!entry.isEnabled());
    QVERIFY(entry.setEnabled(true));
    QVERIFY(entry.isEnabled());
    QCOMPARE(entry.file(), folder / "kelomar-dovevev.desktop");

    const KeyFile desktop = loadKeyFile(entry.file());
    QVERIFY2(desktop != nullptr, "the entry is not a valid key file");
    QCOMPARE(keyValue(desktop.get(), "Type"), QStringLiteral("Application"));
    QCOMPARE(keyValue(desktop.get(), "Name"), QStringLiteral("Kelomar Dovevev"));
    // Comparing whole lists shows that a path with spaces or quotes comes back as one argument,
    // with the marker as a separate second one.
    QCOMPARE(execCommand(keyValue(desktop.get(), "Exec")),
             QStringList({program, QStringLiteral("--autostart")}));
    QVERIFY(isLoginStart(execCommand(keyValue(desktop.get(), "Exec"))));
}

void AutostartEntryTest::switchingOffRemovesTheEntry() {
    test::TempFolder root;
    AutostartEntry entry(root.path(), "/usr/bin/kelomar-dovevev");
    QVERIFY(entry.setEnabled(true));

    QVERIFY(entry.setEnabled(false));
    QVERIFY(!std::filesystem::exists(entry.file()));
    QVERIFY(!entry.isEnabled());
    QVERIFY2(entry.setEnabled(false), "switching off what is off succeeds");
}

void AutostartEntryTest::entriesThatDoNotStartUs_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("enabled");

    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Kelomar Dovevev\n";
    // The + binds tighter than <<, so the header and the Exec line reach the row as one value.
    QTest::newRow("ours") << head + "Exec=/usr/bin/kelomar-dovevev --autostart\n" << true;
    // Counts as ours although the entry under test is built for /usr/bin/kelomar-dovevev: the
    // folder of the program may differ.
    QTest::newRow("ours, quoted, Hidden=false")
        << head + "Exec=\"/opt/K D/kelomar-dovevev\" --autostart\nHidden=false\n"
        << true;
    // Hidden=true means the entry is to be treated as deleted, so a correct Exec line does not
    // make it count.
    QTest::newRow("Hidden=true") << head + "Exec=kelomar-dovevev --autostart\nHidden=true\n"
                                 << false;
    QTest::newRow("switched off in GNOME's startup settings")
        << head + "Exec=kelomar-dovevev --autostart\nX-GNOME-Autostart-enabled=false\n"
        << false;
    QTest::newRow("another program") << head + "Exec=/usr/bin/other-program --autostart\n" << false;
    QTest::newRow("without the login-start argument") << head + "Exec=/usr/bin/kelomar-dovevev\n"
                                                      << false;
    // The quotes join both words into a single argument, which leaves no separate --autostart.
    QTest::newRow("argument inside the program's quotes")
        << head + "Exec=\"/usr/bin/kelomar-dovevev --autostart\"\n"
        << false;
    QTest::newRow("quote left open") << head + "Exec=\"/usr/bin/kelomar-dovevev --autostart\n"
                                     << false;
    // The Exec line is a good one, but only the [Desktop Entry] group counts.
    QTest::newRow("Exec in another group")
        << QByteArray("[Desktop Action x]\nExec=kelomar-dovevev --autostart\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void AutostartEntryTest::entriesThatDoNotStartUs() {
    QFETCH(QByteArray, contents);
    QFETCH(bool, enabled);
    test::TempFolder root;
    AutostartEntry entry(root.path(), "/usr/bin/kelomar-dovevev");
    writeFile(entry.file(), contents);

    QCOMPARE(entry.isEnabled(), enabled);
}

void AutostartEntryTest::foreignFileIsLeftAlone() {
    test::TempFolder root;
    AutostartEntry entry(root.path(), "/usr/bin/kelomar-dovevev");
    const QByteArray foreign = "[Desktop Entry]\nType=Application\nExec=other-program\n";
    writeFile(entry.file(), foreign);

    // Success here means that we are off, not that a file was removed: the entry starts another
    // program, so it has to stay byte for byte.
    QVERIFY(entry.setEnabled(false));
    QFile file(QString::fromStdString(entry.file().string()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), foreign);
}

// The autostart "folder" is a regular file: nothing can be created in it,
// whatever this process's privileges.
void AutostartEntryTest::unwritableFolderRefusesAndStaysOff() {
    test::TempFolder root;
    const std::filesystem::path folder = root.path() / "autostart";
    writeFile(folder, "not a folder");
    AutostartEntry entry(folder, "/usr/bin/kelomar-dovevev");

    // Both answers matter: the refusal is reported to the caller, and the state read afterwards
    // agrees with it.
    QVERIFY(!entry.setEnabled(true));
    QVERIFY(!entry.isEnabled());
}

void AutostartEntryTest::loginStartArgument_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("loginStart");

    QTest::newRow("no arguments") << QStringList{"kelomar-dovevev"} << false;
    QTest::newRow("marker") << QStringList{"kelomar-dovevev", "--autostart"} << true;
    // The marker counts at any place after the program name, so options meant for Qt may come
    // before it.
    QTest::newRow("marker among Qt's")
        << QStringList{"kelomar-dovevev", "-style", "fusion", "--autostart"} << true;
    // The first element is the program's own name and is not taken for an argument.
    QTest::newRow("program named like the marker") << QStringList{"--autostart"} << false;
    // The whole argument has to match; beginning with the marker is not enough.
    QTest::newRow("another argument") << QStringList{"kelomar-dovevev", "--autostarted"} << false;
}

void AutostartEntryTest::loginStartArgument() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, loginStart);

    QCOMPARE(isLoginStart(arguments), loginStart);
}

}  // namespace kelomar

QTEST_GUILESS_MAIN(kelomar::AutostartEntryTest)
#include "autostart_entry_test.moc"
