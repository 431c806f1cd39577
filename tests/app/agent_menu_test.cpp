// SPDX-License-Identifier: Apache-2.0
#include "views/agent_menu.h"

#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "fake_agent_model.h"
#include "shell/autostart_entry.h"
#include "views/disclosure.h"
#include "views/pairing_panel.h"
#include "views/status_row_view.h"
#include "views/text_style.h"

namespace kelomar::test {

namespace {

// Unscoped on purpose of the data tables: the enumerators turn into int by themselves inside
// QList<int>, and rows() casts them back.
enum Colour { orange, green, red };

// Red leaves the switch for the final return, so every path returns a colour. With no default
// case, the compiler can warn when an enumerator is added but not handled.
QColor colour(Colour c) {
    switch (c) {
        case orange:
            return orangeColor();
        case green:
            return greenColor();
        case red:
            break;
    }
    return redColor();
}

}  // namespace

// Each private slot is a test that QTest finds by name and runs, apart from init() and the slots
// ending in _data. The menus are locals of the tests and hold on to the fakes, so they are gone
// before init() replaces agent_ and loginItem_ for the next one.
class AgentMenuTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgentModel> agent_;
    std::unique_ptr<FakeLoginItem> loginItem_;
    // Counts how often the menu asked for the screen sharing page.
    int sharingOpened_ = 0;

    // The fakes go in by reference, so a test can change them after the menu is built. Of the two
    // page openers, the first counts its calls and the second does nothing; it still has to be
    // there, since without openers the menu shows no links.
    MenuServices services() {
        return {*agent_, *loginItem_, {[this] { ++sharingOpened_; }, [] {}}};
    }

  private slots:
    // QTest calls this before each test, and before each row of a test with data, so no count or
    // state carries over.
    void init() {
        agent_ = std::make_unique<FakeAgentModel>();
        loginItem_ = std::make_unique<FakeLoginItem>();
        sharingOpened_ = 0;
    }

    // QTest pairs this with rows() by the _data suffix and runs rows() once for each row added
    // here. The enums travel as int, which QTest can store without registering further types.
    void rows_data() {
        QTest::addColumn<int>("sharing");  // -1: not yet known
        QTest::addColumn<int>("relayKind");
        QTest::addColumn<int>("lan");
        QTest::addColumn<QStringList>("values");
        QTest::addColumn<QList<int>>("colours");
        QTest::addColumn<bool>("sharingLink");
        QTest::addColumn<bool>("localNetworkLink");

        using K = RelayState::Kind;
        // While sharing is not yet known the row already reads "Activado", just as when it is on;
        // the orange dot is the only difference from the next row.
        QTest::newRow("first moments") << -1 << int(K::connecting) << int(LANState::starting)
                                       << QStringList{"Activado", "Conectando…", "Visible"}
                                       << QList<int>{orange, orange, orange} << false << false;
        QTest::newRow("all well") << 1 << int(K::online) << int(LANState::visible)
                                  << QStringList{"Activado", "Conectado", "Visible"}
                                  << QList<int>{green, green, green} << false << false;
        // The one row with links: sharing is known to be off and the local network needs the user
        // to act.
        QTest::newRow("all failed")
            << 0 << int(K::offline) << int(LANState::needsPermission)
            << QStringList{"Desactivado", "Sin conexión a internet", "Sin avahi-daemon: inícialo"}
            << QList<int>{red, red, red} << true << true;
        // Remote access switched off shows red like a failure, but brings no link.
        QTest::newRow("remote access off") << 1 << int(K::disabled) << int(LANState::visible)
                                           << QStringList{"Activado", "Desactivado", "Visible"}
                                           << QList<int>{green, red, green} << false << false;
        // The agent's own words, not avahi-daemon's, and no link to start it.
        QTest::newRow("no listener") << 1 << int(K::online) << int(LANState::unavailable)
                                     << QStringList{"Activado", "Conectado", "Sin puerto libre"}
                                     << QList<int>{green, green, red} << false << false;
    }

    void rows() {
        QFETCH(int, sharing);
        QFETCH(int, relayKind);
        QFETCH(int, lan);
        QFETCH(QStringList, values);
        QFETCH(QList<int>, colours);
        QFETCH(bool, sharingLink);
        QFETCH(bool, localNetworkLink);

        // Built before the model changes, so the rows checked below come from the menu following
        // an update, not from its first drawing.
        AgentMenu menu(services(), false);
        agent_->update([&](FakeAgentModel& a) {
            // -1 becomes an empty optional, 0 false and 1 true.
            a.sharing = sharing < 0 ? std::nullopt : std::optional<bool>(sharing == 1);
            const auto kind = RelayState::Kind(relayKind);
            // Only the offline state has words of its own to show; the others are made with an
            // empty message.
            a.relay = kind == RelayState::Kind::offline
                          ? RelayState::offline("Sin conexión a internet")
                          : RelayState{kind, {}};
            a.lan = LANState(lan);
            // Set in every row, though only "no listener" expects to see it: in the other states
            // the menu must leave the reason out.
            a.lanWhy = "Sin puerto libre";
        });
        const QStringList titles{"Compartir pantalla", "Acceso desde cualquier lugar", "Red local"};
        for (int i = 0; i < 3; ++i) {
            // The rows keep a fixed order, 0 sharing, 1 relay and 2 local network, and the lists
            // of values and colours follow it.
            QCOMPARE(QString::fromStdString(menu.statusRow(i)->row().title), titles[i]);
            // Narrow values wrap onto a second line.
            QCOMPARE(menu.statusRow(i)->shownValue().replace('\n', ' '), values[i]);
            QCOMPARE(menu.statusRow(i)->dotColor(), colour(Colour(colours[i])));
        }
        QCOMPARE(menu.sharingLink() != nullptr, sharingLink);
        QCOMPARE(menu.localNetworkLink() != nullptr, localNetworkLink);
        // A link that is expected must also work: one click takes the count from the 0 set in
        // init() to 1.
        if (sharingLink) {
            QTest::mouseClick(menu.sharingLink(), Qt::LeftButton);
            QCOMPARE(sharingOpened_, 1);
        }
    }

    // The same menu gains the link and loses it again as the model changes, without being
    // reopened.
    void linkDisappearsOnceScreenSharingAnswers() {
        AgentMenu menu(services(), false);
        agent_->update([](FakeAgentModel& a) { a.sharing = false; });
        QVERIFY(menu.sharingLink());
        agent_->update([](FakeAgentModel& a) { a.sharing = true; });
        QVERIFY(!menu.sharingLink());
    }

    void noLinksWhereTheDesktopHasNoPage() {
        // The empty braces leave both openers unset. The states below are those that bring up both
        // links in the "all failed" row, so only the missing openers can account for their
        // absence.
        AgentMenu menu({*agent_, *loginItem_, {}}, false);
        agent_->update([](FakeAgentModel& a) {
            a.sharing = false;
            a.lan = LANState::needsPermission;
        });
        QVERIFY(!menu.sharingLink());
        QVERIFY(!menu.localNetworkLink());
    }

    void longRelayMessageIsCutAfterTwoLines() {
        AgentMenu menu(services(), false);
        // Long enough to need more than two lines at the menu's width, so that something has to be
        // cut.
        const std::string message =
            "No se pudo conectar: el nombre del servidor no se encuentra en ninguno de los "
            "servidores de nombres configurados en este equipo ni en la red local";
        agent_->update([&](FakeAgentModel& a) { a.relay = RelayState::offline(message); });
        const QString shown = menu.statusRow(1)->shownValue();
        const QStringList lines = shown.split('\n');
        QCOMPARE(lines.size(), 2);
        // The first line must be the message's own beginning, untouched; the ellipsis belongs only
        // at the end of the second.
        QVERIFY(QString::fromStdString(message).startsWith(lines[0]));
        QVERIFY(lines[1].endsWith(QStringLiteral("…")));
        QCOMPARE(menu.statusRow(1)->dotColor(), redColor());
    }

    void outsideTextIsNeverMarkup() {
        // Written straight into the fake, without update(), so it has to happen before the menu is
        // built.
        agent_->computer = "<i>Estudio</i>";
        AgentMenu menu(services(), false);
        agent_->update([](FakeAgentModel& a) { a.relay = RelayState::offline("<b>roto</b>"); });
        QCOMPARE(menu.statusRow(1)->shownValue(), QStringLiteral("<b>roto</b>"));
        int withMarkup = 0;  // the computer's name and the relay row's value
        for (QLabel* label : menu.findChildren<QLabel*>()) {
            // Left to its default, a QLabel guesses the format and would draw this text as rich
            // text. Each label that shows a "<" must therefore be set to plain text.
            if (label->text().contains(QLatin1Char('<'))) {
                ++withMarkup;
                QCOMPARE(label->textFormat(), Qt::PlainText);
            }
        }
        // Without this count the loop would also pass if no label had shown the text at all.
        QCOMPARE(withMarkup, 2);
    }

    void sessionsBlock() {
        AgentMenu menu(services(), false);
        // With no session the block is absent altogether, not merely empty.
        QVERIFY(!menu.sessionsBlock());
        agent_->update([](FakeAgentModel& a) {
            // Each entry is an id, a device name and a route. The id is not shown, and the route
            // becomes words: relay gives "remoto" and lan gives "red local".
            a.live = {{"s-1", "iPhone de Ana", Route::relay}, {"s-2", "iPad", Route::lan}};
        });
        QVERIFY(menu.sessionsBlock());
        QCOMPARE(menu.sessionLines(), (QStringList{"iPhone de Ana · remoto", "iPad · red local"}));
        agent_->update([](FakeAgentModel& a) { a.live.clear(); });
        QVERIFY(!menu.sessionsBlock());
    }

    void pairingOpensAsAskedWithAFreshPanel() {
        // The second argument says whether the pairing section starts open. While it is closed
        // there is no panel at all, not a hidden one.
        AgentMenu closed(services(), false);
        QVERIFY(!closed.pairingSection()->isExpanded());
        QVERIFY(!closed.pairingPanel());

        AgentMenu open(services(), true);
        QVERIFY(open.pairingPanel());
        QCOMPARE(open.pairingPanel()->link(),
                 QString::fromStdString(agent_->pairingInfo()->link()));
        // Leaves a mark on this panel that the test looks for after closing and reopening the
        // section.
        open.pairingPanel()->copyLink();
        QTest::mouseClick(open.pairingSection()->label(), Qt::LeftButton);
        // Closing the section takes the panel away, so opening it again has to build another.
        QVERIFY(!open.pairingPanel());
        QTest::mouseClick(open.pairingSection()->label(), Qt::LeftButton);
        // The new panel knows nothing of the earlier copy; if the old one had been kept, copied()
        // would still be true.
        QVERIFY(!open.pairingPanel()->copied());
    }

    void cancellingTheUnpairDialogChangesNothing() {
        AgentMenu menu(services(), true);
        // Taken before the click, so that the end of the test can tell whether the keys changed.
        const QString link = menu.pairingPanel()->link();
        QTest::mouseClick(menu.unpairButton(), Qt::LeftButton);
        // The click has already returned with the dialog open, so the menu must not block on it: a
        // dialog run in its own event loop would hold the test here.
        QMessageBox* dialog = menu.confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), QStringLiteral("¿Desemparejar todos los dispositivos?"));
        QCOMPARE(dialog->informativeText(),
                 QStringLiteral("Se crean claves nuevas. Los iPhone y iPad emparejados tendrán "
                                "que escanear el código QR otra vez."));
        dialog->reject();
        QCOMPARE(agent_->unpairs, 0);
        // The dialog may go away only once the event loop has run, so this retries instead of
        // checking once.
        QTRY_VERIFY(!menu.confirmation());
        QCOMPARE(menu.pairingPanel()->link(), link);
    }

    void confirmingUnpairsAndThePanelShowsTheNewLink() {
        AgentMenu menu(services(), true);
        const QString link = menu.pairingPanel()->link();
        QTest::mouseClick(menu.unpairButton(), Qt::LeftButton);
        QPushButton* unpair = nullptr;
        // Found by its role, since the order of the buttons in a message box depends on the
        // platform's style.
        for (QAbstractButton* button : menu.confirmation()->buttons()) {
            if (menu.confirmation()->buttonRole(button) == QMessageBox::DestructiveRole) {
                unpair = static_cast<QPushButton*>(button);
            }
        }
        QVERIFY(unpair);
        QCOMPARE(unpair->text(), QStringLiteral("Desemparejar"));
        QTest::mouseClick(unpair, Qt::LeftButton);
        QCOMPARE(agent_->unpairs, 1);
        QTRY_VERIFY(!menu.confirmation());
        // Two checks: the link differs from the old one, and it is the one the agent now gives.
        // The first alone would accept any changed text.
        QVERIFY(menu.pairingPanel()->link() != link);
        QCOMPARE(menu.pairingPanel()->link(),
                 QString::fromStdString(agent_->pairingInfo()->link()));
    }

    void unpairingThatCannotBeStoredSaysSoAndKeepsTheLink() {
        // Makes the fake agent fail to store the new keys, so that unpairing is attempted but does
        // not take effect.
        agent_->unpairStored = false;
        AgentMenu menu(services(), true);
        const QString link = menu.pairingPanel()->link();
        QTest::mouseClick(menu.unpairButton(), Qt::LeftButton);
        for (QAbstractButton* button : menu.confirmation()->buttons()) {
            if (menu.confirmation()->buttonRole(button) == QMessageBox::DestructiveRole) {
                QTest::mouseClick(button, Qt::LeftButton);
            }
        }
        // The attempt is counted even though it failed.
        QCOMPARE(agent_->unpairs, 1);
        QMessageBox* failure = nullptr;
        // Looked up by object name, as confirmation() is for the question and not for this
        // message. The assignment sits inside the retried condition, so failure points at the box
        // once it appears; the extra parentheses mark the assignment as intended.
        QTRY_VERIFY((failure = menu.findChild<QMessageBox*>(QStringLiteral("unpairFailure"))));
        QCOMPARE(failure->text(), QStringLiteral("No se pudo desemparejar"));
        QVERIFY(failure->informativeText().contains(
            QStringLiteral("los dispositivos emparejados siguen pudiendo conectarse")));
        // The old keys still hold, so the panel must go on showing the link that works.
        QCOMPARE(menu.pairingPanel()->link(), link);
    }

    void launchAtLoginSwitch() {
        // Set before the menu is built, which is when the switch takes its first position.
        loginItem_->enabled = true;
        AgentMenu on(services(), false);
        QVERIFY(on.launchAtLoginSwitch()->isChecked());
        on.launchAtLoginSwitch()->click();
        QVERIFY(!loginItem_->enabled);
        QVERIFY(!on.launchAtLoginSwitch()->isChecked());

        // Refused: the switch springs back to what is really registered.
        loginItem_->refuse = true;
        on.launchAtLoginSwitch()->click();
        QVERIFY(!on.launchAtLoginSwitch()->isChecked());
        // The fake counts the refused change as well: one for switching off, one for the attempt
        // to switch on again.
        QCOMPARE(loginItem_->changes, 2);
    }

    // The same switch over the real AutostartEntry, inside a temporary folder that is removed with
    // the test.
    void launchAtLoginWithTheAutostartEntry() {
        QTemporaryDir home;
        const std::filesystem::path root = home.path().toStdString();
        const std::filesystem::path program = "/usr/bin/kelomar-dovevev";

        // The autostart folder does not exist yet, so switching on has to create it along with the
        // file.
        AutostartEntry entry(root / "autostart", program);
        AgentMenu menu({*agent_, entry, {}}, false);
        QVERIFY(!menu.launchAtLoginSwitch()->isChecked());
        menu.launchAtLoginSwitch()->click();
        QVERIFY(std::filesystem::exists(entry.file()));
        // A second menu on the same entry must start from what the first one left, so the state
        // lives in the entry and not in the switch.
        AgentMenu reopened({*agent_, entry, {}}, false);
        QVERIFY(reopened.launchAtLoginSwitch()->isChecked());
        reopened.launchAtLoginSwitch()->click();
        QVERIFY(!std::filesystem::exists(entry.file()));

        // A file where the folder should be: nothing can be written there.
        std::ofstream(root / "blocked") << "not a folder";
        AutostartEntry blocked(root / "blocked", program);
        // Writing fails here because the entry's parent is a regular file; the switch must fall
        // back to off, as it does with the fake that refuses.
        AgentMenu refused({*agent_, blocked, {}}, false);
        refused.launchAtLoginSwitch()->click();
        QVERIFY(!refused.launchAtLoginSwitch()->isChecked());
        QVERIFY(!blocked.isEnabled());
    }

    void remoteAccessSwitchWritesTheAgent() {
        AgentMenu menu(services(), false);
        QVERIFY(menu.remoteAccessSwitch()->isChecked());
        menu.remoteAccessSwitch()->click();
        // One click is one write. The count is compared again after the agent's own change to
        // catch a switch that echoes what it is told.
        QCOMPARE(agent_->remoteAccessWrites, 1);
        QVERIFY(!agent_->remoteAccess);
        // The agent's own change shows without writing it back.
        agent_->update([](FakeAgentModel& a) { a.remoteAccess = true; });
        QVERIFY(menu.remoteAccessSwitch()->isChecked());
        // Still 1: if moving the switch from code counted as a click, each change from the agent
        // would be sent back to it.
        QCOMPARE(agent_->remoteAccessWrites, 1);
    }

    void settingsButtonAsksForTheWindow() {
        AgentMenu menu(services(), false);
        // The menu opens no window itself; it only emits the signal, which the spy records.
        QSignalSpy requested(&menu, &AgentMenu::settingsRequested);
        QTest::mouseClick(menu.settingsButton(), Qt::LeftButton);
        QCOMPARE(requested.count(), 1);
    }

    void headerNamesTheModelsComputer() {
        AgentMenu menu(services(), false);
        const auto* name = menu.findChild<QLabel*>(QStringLiteral("computerName"));
        QVERIFY(name);
        // The name the fake model has unless a test changes it.
        QCOMPARE(name->text(), QStringLiteral("Estudio"));
    }

    // The browser code shows only while remote access is on and the relay
    // has a web address; the app's code is the same either way.
    void browserLinkOnlyWithRemoteAccess_data() {
        QTest::addColumn<bool>("remoteAccess");
        QTest::addColumn<QString>("relay");
        QTest::addColumn<bool>("shown");
        // What is expected after the switch is clicked once, from whichever position the row
        // starts in: on turns to off and hides the code, off turns to on and shows it.
        QTest::addColumn<bool>("shownOnceSwitched");
        QTest::newRow("remote access on") << true << "wss://relay.kelomar.app" << true << false;
        QTest::newRow("remote access off") << false << "wss://relay.kelomar.app" << false << true;
        QTest::newRow("plain ws relay") << true << "ws://127.0.0.1:8080" << true << false;
        // Port 0 cannot be connected to, so there is no browser link to offer even with remote
        // access on.
        QTest::newRow("relay without a usable port")
            << true << "wss://relay.example.org:0" << false << false;
        // Switching on does not help when the relay address itself gives no link.
        QTest::newRow("off, no usable port")
            << false << "wss://relay.example.org:0" << false << false;
    }

    void browserLinkOnlyWithRemoteAccess() {
        QFETCH(bool, remoteAccess);
        QFETCH(QString, relay);
        QFETCH(bool, shown);
        QFETCH(bool, shownOnceSwitched);
        // Both are set before the menu is built, so that the panel starts out from them.
        agent_->remoteAccess = remoteAccess;
        agent_->url = relay.toStdString();
        AgentMenu menu(services(), true);
        PairingPanel* panel = menu.pairingPanel();
        QVERIFY(panel);
        const QString app = QString::fromStdString(agent_->pairingInfo()->link());
        const std::optional<std::string> browser = agent_->pairingInfo()->browserLink();
        QCOMPARE(panel->link(), app);
        QCOMPARE(panel->browserQrView() != nullptr, shown);
        QCOMPARE(panel->browserLink().has_value(), shown);
        // The optional is dereferenced only in the rows that expect a link; in the others it may
        // be empty.
        if (shown) {
            QCOMPARE(*panel->browserLink(), QString::fromStdString(*browser));
        }

        // Kept as a pointer to compare after the switch: the panel and the app's code must be the
        // same objects, not rebuilt ones, so someone scanning the code meanwhile is not
        // interrupted.
        QWidget* appCode = panel->qrView();
        menu.remoteAccessSwitch()->click();
        QCOMPARE(menu.pairingPanel(), panel);
        QCOMPARE(panel->qrView(), appCode);
        QCOMPARE(panel->link(), app);
        // Only the browser's code comes or goes with the switch.
        QCOMPARE(panel->browserQrView() != nullptr, shownOnceSwitched);
    }

    void isThreeHundredFortyWide() {
        // Opened with the pairing section showing, so that the widest content has its chance to
        // stretch the menu.
        AgentMenu menu(services(), true);
        menu.adjustSize();
        QCOMPARE(menu.width(), AgentMenu::kWidth);
    }
};

}  // namespace kelomar::test

// Generates main() with the application object that widgets need. The .moc file has to be included
// here because the Q_OBJECT class is defined in a source file, not a header.
QTEST_MAIN(kelomar::test::AgentMenuTest)
#include "agent_menu_test.moc"
