// SPDX-License-Identifier: Apache-2.0
#include "views/paired_devices_view.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <ctime>

#include "fake_agent_model.h"
#include "views/agent_menu.h"
#include "views/disclosure.h"
#include "views/status_row_view.h"

namespace kelomar::test {
namespace {

// Checks the list of paired devices inside an AgentMenu, built over a fake agent and a fake login
// item that init makes anew for each test function and data row. A test changes the fake's fields,
// directly before the menu is built or through update once it exists, then reads back the view's
// names, last-seen lines, distinctions and buttons. The forget tests go on through the QMessageBox
// the view opens and end at forgetAsked, which holds the ids the model was asked to forget.
// Interface text is compared with literal Spanish strings, so a change of wording has to be made
// here too.
QString idOf(const PairedDevice& device) {
    return QString::fromStdString(deviceIdOf(device.key));
}

// Looks a button up by role, so the tests depend neither on its place nor on its label. Gives null
// when no button has the role. The cast relies on the box's buttons being QPushButtons, as those
// QMessageBox makes itself are.
QPushButton* buttonOfRole(QMessageBox* box, QMessageBox::ButtonRole role) {
    for (QAbstractButton* button : box->buttons()) {
        if (box->buttonRole(button) == role) {
            return static_cast<QPushButton*>(button);
        }
    }
    return nullptr;
}

}  // namespace

class PairedDevicesViewTest : public QObject {
    Q_OBJECT

    // Nested, not file-local: a batched build compiles this file as an
    // included one, where a member of a file-local type draws a warning.
    struct ListCase {
        std::vector<PairedDevice> devices;
        // Set for the broken list alone, which has no devices; list() then expects a problem line.
        std::optional<PairedDevicesProblem> problem;
        // This list and the two below run parallel to devices: entry i of each is the text
        // expected for devices[i]. A name that no other device shares has an empty distinction.
        QStringList names;
        QStringList lastSeen;
        QStringList distinctions;
    };

    // services() dereferences this and loginItem_, so it may be called only after init has run.
    std::unique_ptr<FakeAgentModel> agent_;
    std::unique_ptr<FakeLoginItem> loginItem_;
    // The data table carries just an index into this vector. Qt Test runs list_data once before
    // the rows of list(), so the cases outlive each row and list() can hold a reference to one.
    std::vector<ListCase> cases_;

    MenuServices services() { return {*agent_, *loginItem_, {}}; }

  private slots:
    void initTestCase() {
        // The rows show local time; the expected texts are UTC.
        qputenv("TZ", "UTC");
        // Makes the C library read the new TZ; without it, a zone loaded earlier could stay in
        // use.
        tzset();
    }

    void init() {
        agent_ = std::make_unique<FakeAgentModel>();
        loginItem_ = std::make_unique<FakeLoginItem>();
    }

    void list_data() {
        QTest::addColumn<int>("index");
        // The dates left out come from pairedDevice's defaults, and the expected "2 mar 2025,
        // 18:05" depends on them.
        const PairedDevice ana = pairedDevice(1, "iPhone de Ana");
        // The first date is the pairing, the second the last sighting: this device reads
        // "Emparejado el 1 feb 2025" and "27 feb 2025, 08:12".
        const PairedDevice first =
            pairedDevice(2, "iPhone", "2025-02-01T20:14:00Z", "2025-02-27T08:12:00Z");
        const PairedDevice second =
            pairedDevice(3, "iPhone", "2025-02-20T11:02:00Z", "2025-02-20T11:40:00Z");
        const PairedDevicesProblem broken{
            "/home/ana/.local/share/kelomar-dovevev/paired-devices.json", "no es JSON"};
        cases_ = {
            {{ana}, {}, {"iPhone de Ana"}, {"Visto por última vez: 2 mar 2025, 18:05"}, {""}},
            // Two of one name: when each paired, and its id, tell them apart.
            {{first, ana, second},
             {},
             {"iPhone", "iPhone de Ana", "iPhone"},
             {"Visto por última vez: 27 feb 2025, 08:12", "Visto por última vez: 2 mar 2025, 18:05",
              "Visto por última vez: 20 feb 2025, 11:40"},
             {"Emparejado el 1 feb 2025 · id " + idOf(first), "",
              "Emparejado el 20 feb 2025 · id " + idOf(second)}},
            // A name from a hello is text, never markup.
            {{pairedDevice(4, "<b>Ana</b>")},
             {},
             {"<b>Ana</b>"},
             {"Visto por última vez: 2 mar 2025, 18:05"},
             {""}},
            {{}, broken, {}, {}, {}},
        };
        // The numbers are positions in cases_, so a case inserted above shifts those after it.
        QTest::newRow("one device") << 0;
        QTest::newRow("two share a name") << 1;
        QTest::newRow("markup in a name") << 2;
        QTest::newRow("broken list") << 3;
    }

    // Takes one view through hidden, filled and hidden again. The menu is built while the fake has
    // no devices, so the contents can arrive only through update.
    void list() {
        QFETCH(int, index);
        const ListCase& c = cases_[std::size_t(index)];
        AgentMenu menu(services(), false);
        QVERIFY(menu.pairedDevices()->isHidden());
        agent_->update([&c](FakeAgentModel& a) {
            a.paired = c.devices;
            a.pairedProblem = c.problem;
        });
        PairedDevicesView* view = menu.pairedDevices();
        QVERIFY(!view->isHidden());
        QCOMPARE(view->names(), c.names);
        QCOMPARE(view->lastSeen(), c.lastSeen);
        QCOMPARE(view->distinctions(), c.distinctions);
        QCOMPARE(view->forgetButtons().size(), c.names.size());
        // A QLabel left on its default AutoText would show "<b>Ana</b>" as a bold Ana. Labels in
        // another format pass as long as their text has no "<".
        for (QLabel* label : view->findChildren<QLabel*>()) {
            QVERIFY(label->textFormat() == Qt::PlainText || label->text().isEmpty() ||
                    !label->text().contains(QLatin1Char('<')));
        }
        if (c.problem) {
            QVERIFY(view->problemLine());
            // U+200B is invisible and allows a line break, so it is dropped before comparing.
            // text() returns a copy, and the label itself keeps its text.
            QCOMPARE(view->problemLine()->text().remove(QChar(0x200b)),
                     QString::fromStdString(c.problem->description()));
        } else {
            QVERIFY(!view->problemLine());
        }
        // Unpairing every device empties the list.
        agent_->update([](FakeAgentModel& a) {
            a.paired.clear();
            a.pairedProblem.reset();
        });
        QVERIFY(view->isHidden());
    }

    void listIsUnderTheConnectedDevices() {
        // Set before the menu exists, so here the constructor has to pick the device up, not an
        // update.
        agent_->paired = {pairedDevice(1, "iPhone de Ana")};
        AgentMenu menu(services(), false);
        agent_->update([](FakeAgentModel& a) { a.live = {{"s-1", "iPhone de Ana", Route::lan}}; });
        auto* layout = static_cast<QVBoxLayout*>(menu.layout());
        const int sessions = layout->indexOf(menu.sessionsBlock());
        QCOMPARE(sessions, 2);  // under the header and the status block
        QCOMPARE(layout->indexOf(menu.pairedDevices()), sessions + 1);
        QVERIFY(layout->indexOf(menu.pairingSection()) > sessions + 1);
        agent_->update([](FakeAgentModel& a) { a.live.clear(); });
        // The list moves up from 3 to 2. A sessions block that was hidden but left in the layout
        // would keep it at 3.
        QCOMPARE(layout->indexOf(menu.pairedDevices()), 2);
    }

    // The agent hears the owner saw the list only once it is on screen with
    // a device in it.
    void theListIsSeenOnlyWhenShown() {
        AgentMenu menu(services(), false);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        // The menu is on screen here, but with an empty list, which does not count as seen.
        QCOMPARE(agent_->devicesSeenCount, 0);
        menu.hide();
        agent_->update([](FakeAgentModel& a) { a.paired = {pairedDevice(1, "iPhone")}; });
        // Now there is a device but the menu is hidden; the count rises only at the next showing.
        QCOMPARE(agent_->devicesSeenCount, 0);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QCOMPARE(agent_->devicesSeenCount, 1);
    }

    // Refused devices are summed up in one status row, shown once there is one.
    void refusalsAreOneStatusRow() {
        AgentMenu menu(services(), false);
        QVERIFY(!menu.devicesRow());
        agent_->update([](FakeAgentModel& a) { a.lastRefused = std::chrono::system_clock::now(); });
        QVERIFY(menu.devicesRow());
        // Only the fixed start is compared; what follows it in the value is left open.
        QVERIFY(
            menu.devicesRow()->row().value.starts_with("Se rechazó un dispositivo no emparejado"));
    }

    void aLongNameIsCutToFit() {
        // W is among the widest letters, so 64 of them cannot fit the menu's fixed width in a
        // usual font.
        agent_->paired = {pairedDevice(1, std::string(64, 'W'))};
        AgentMenu menu(services(), false);
        menu.show();
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QCOMPARE(menu.width(), AgentMenu::kWidth);
        // names() gives the text as cut, which depends on the width, so the menu is shown and laid
        // out before this is read.
        const QString shown = menu.pairedDevices()->names().value(0);
        QVERIFY(shown.endsWith(QStringLiteral("…")));
        QVERIFY(shown.size() < 64);
        QPushButton* forget = menu.pairedDevices()->forgetButtons().value(0);
        QVERIFY(forget->geometry().right() <= menu.pairedDevices()->width());
    }

    // How the question is answered, and what the model is then asked.
    void forgetAsksFirst_data() {
        QTest::addColumn<int>("answer");  // 0: Cancelar, 1: closed, 2: Olvidar
        QTest::addColumn<bool>("forgets");
        QTest::newRow("cancelled") << 0 << false;
        QTest::newRow("closed") << 1 << false;
        QTest::newRow("confirmed") << 2 << true;
    }

    // Asks twice in one menu: the first question, about the iPad, is always rejected, and the
    // second, about the later iPhone, gets the row's answer.
    void forgetAsksFirst() {
        QFETCH(int, answer);
        QFETCH(bool, forgets);
        const PairedDevice first = pairedDevice(1, "iPhone");
        const PairedDevice ipad = pairedDevice(2, "iPad de casa");
        const PairedDevice second = pairedDevice(3, "iPhone");
        agent_->paired = {first, ipad, second};
        AgentMenu menu(services(), false);
        PairedDevicesView* view = menu.pairedDevices();

        // A name of its own is the question.
        QTest::mouseClick(view->forgetButtons()[1], Qt::LeftButton);
        QMessageBox* dialog = view->confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), QStringLiteral("¿Olvidar «iPad de casa»?"));
        QCOMPARE(dialog->informativeText(),
                 QStringLiteral("Tendrá que emparejarse de nuevo para conectarse."));
        // Cancelling is the default, so pressing Enter by reflex forgets nothing.
        QCOMPARE(dialog->defaultButton(), buttonOfRole(dialog, QMessageBox::RejectRole));
        dialog->reject();
        // The dialog may go away only after events are processed, so the wait keeps the event loop
        // running.
        QTRY_VERIFY(!view->confirmation());

        // A shared one names the device by its id too; the id is what is asked.
        QTest::mouseClick(view->forgetButtons()[2], Qt::LeftButton);
        dialog = view->confirmation();
        QVERIFY(dialog);
        QCOMPARE(dialog->text(), QStringLiteral("¿Olvidar «iPhone» (%1)?").arg(idOf(second)));
        // Covers both the rejected question before and the one now open: neither has reached the
        // model.
        QVERIFY(agent_->forgetAsked.empty());
        switch (answer) {
            case 0:
                QTest::mouseClick(buttonOfRole(dialog, QMessageBox::RejectRole), Qt::LeftButton);
                break;
            case 1:
                // QMessageBox ignores a close when it finds no button to stand for Escape. The
                // dialog would then stay open and the wait below would fail.
                dialog->close();
                break;
            default:
                // Declared under the last label so that no jump passes its initialisation; a label
                // added after it would need braces around this branch.
                QPushButton* forget = buttonOfRole(dialog, QMessageBox::DestructiveRole);
                QCOMPARE(forget->text(), QStringLiteral("Olvidar"));
                QTest::mouseClick(forget, Qt::LeftButton);
                break;
        }
        QTRY_VERIFY(!view->confirmation());
        if (forgets) {
            // Exactly one id, that of the second iPhone: a lookup by name could have hit the
            // first.
            QCOMPARE(agent_->forgetAsked, std::vector<std::string>{deviceIdOf(second.key)});
            QCOMPARE(view->names(), (QStringList{"iPhone", "iPad de casa"}));
            // Its name is its own now.
            QCOMPARE(view->distinctions(), (QStringList{"", ""}));
        } else {
            QVERIFY(agent_->forgetAsked.empty());
            QCOMPARE(view->names().size(), 3);
        }
        QVERIFY(!menu.findChild<QMessageBox*>(QStringLiteral("forgetFailure")));
    }

    void aForgetThatFailedIsTold() {
        const PairedDevice ana = pairedDevice(1, "iPhone de Ana");
        agent_->paired = {ana};
        // "<sda1>" looks like a tag, so rich text would swallow it; the format check below guards
        // that.
        agent_->forgetFailure = ForgetError{ForgetError::Kind::unsaved,
                                            deviceIdOf(ana.key),
                                            {},
                                            "No queda espacio en el disco <sda1>"};
        AgentMenu menu(services(), false);
        PairedDevicesView* view = menu.pairedDevices();
        QTest::mouseClick(view->forgetButtons()[0], Qt::LeftButton);
        QTest::mouseClick(buttonOfRole(view->confirmation(), QMessageBox::DestructiveRole),
                          Qt::LeftButton);
        QCOMPARE(agent_->forgetAsked, std::vector<std::string>{deviceIdOf(ana.key)});
        QMessageBox* failure = nullptr;
        // The assignment runs again on each try, so failure ends up pointing at the box once it
        // appears. The extra parentheses keep it a single expression.
        QTRY_VERIFY((failure = menu.findChild<QMessageBox*>(QStringLiteral("forgetFailure"))));
        QCOMPARE(failure->text(), QStringLiteral("No se pudo olvidar «iPhone de Ana»"));
        QCOMPARE(failure->informativeText(),
                 QString::fromStdString(agent_->forgetFailure->description()));
        // This is the object name Qt itself gives the label, an internal detail that a Qt upgrade
        // could change.
        const auto* informative =
            failure->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
        QVERIFY(informative);
        QCOMPARE(informative->textFormat(), Qt::PlainText);
        // A device that could not be forgotten stays in the list.
        QCOMPARE(view->names(), QStringList{"iPhone de Ana"});
    }
};

}  // namespace kelomar::test

QTEST_MAIN(kelomar::test::PairedDevicesViewTest)
#include "paired_devices_view_test.moc"
