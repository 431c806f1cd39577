// SPDX-License-Identifier: Apache-2.0
#include "views/agent_settings.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "agent/default_relay.h"
#include "fake_agent_model.h"

namespace kelomar::test {

// Drives AgentSettings as a user would, by typing into its field and pressing its controls, then
// compares what the view shows with what FakeAgentModel recorded. QTest calls init() before each
// test function and before each data row, so every case starts with a new model and empty records.
// Each test builds its view as a local over *agent_, so the view is gone before the next init()
// replaces the model under it.
class AgentSettingsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FakeAgentModel> agent_;

  private slots:
    void init() {
        agent_ = std::make_unique<FakeAgentModel>();
        // Assigned directly and not through setRelayURL(), which would add an entry to
        // relayURLsSet. The tests compare that list exactly, so it must hold only what the view
        // wrote.
        agent_->url = "wss://relay.kelomar.app";
    }

    void addresses_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("applied");  // empty: refused

        QTest::newRow("wss with path, spaces around") << "  wss://relay.example.org/base  "
                                                      << "wss://relay.example.org/base";
        QTest::newRow("ws to an IPv4 address and port") << "ws://192.168.1.20:8080"
                                                        << "ws://192.168.1.20:8080";
        // Trimming has to cover more than plain spaces but stop short of line breaks.
        // QString::trimmed() also strips "\n", so on its own it would accept the line break row
        // below.
        QTest::newRow("tabs and no-break spaces trimmed")
            << QString("\twss://relay.example.org\u00a0") << "wss://relay.example.org";
        QTest::newRow("web address") << "https://relay.example.org"
                                     << "";
        QTest::newRow("host without a scheme") << "relay.example.org"
                                               << "";
        QTest::newRow("wss without a host") << "wss://"
                                            << "";
        // Trimming works on the ends only, so a space inside the host still refuses the address.
        QTest::newRow("not a URL") << "wss://exa mple.org"
                                   << "";
        QTest::newRow("line break is not trimmed") << "wss://relay.example.org\n"
                                                   << "";
        // The scheme is matched without regard to case, but the address goes to the model in the
        // case it was typed.
        QTest::newRow("scheme in any case") << "WSS://relay.example.org"
                                            << "WSS://relay.example.org";
        QTest::newRow("empty") << ""
                               << "";
    }

    // Runs once per row of addresses_data(). The view is never shown, so the red line is checked
    // with isHidden(), which tells the label's own state; isVisible() would be false in both
    // branches.
    void addresses() {
        QFETCH(QString, typed);
        QFETCH(QString, applied);
        AgentSettings settings(*agent_);
        settings.field()->setText(typed);
        settings.applyRelay();
        if (applied.isEmpty()) {
            QVERIFY(settings.isInvalid());
            QVERIFY(!settings.invalidLine()->isHidden());
            QCOMPARE(settings.invalidLine()->text(),
                     QStringLiteral("La dirección debe empezar por wss:// o ws://"));
            QVERIFY(agent_->relayURLsSet.empty());
        } else {
            QVERIFY(!settings.isInvalid());
            QVERIFY(settings.invalidLine()->isHidden());
            QCOMPARE(agent_->relayURLsSet, std::vector<std::string>{applied.toStdString()});
            // The field keeps the text as typed.
            QCOMPARE(settings.field()->text(), typed);
        }
    }

    void redLineStaysUntilAnAddressIsAccepted() {
        AgentSettings settings(*agent_);
        settings.field()->setText(QStringLiteral("relay.example.org"));
        settings.applyRelay();
        QVERIFY(!settings.invalidLine()->isHidden());
        // This text would pass if applied, yet typing alone does not judge it: the line clears in
        // applyRelay().
        settings.field()->setText(QStringLiteral("wss://relay.exa"));
        QVERIFY(!settings.invalidLine()->isHidden());
        settings.field()->setText(QStringLiteral("wss://relay.example.org"));
        settings.applyRelay();
        QVERIFY(settings.invalidLine()->isHidden());
    }

    void applyIsEnabledOnlyForAChangedAddress() {
        AgentSettings settings(*agent_);
        settings.show();
        QCOMPARE(settings.field()->text(), QStringLiteral("wss://relay.kelomar.app"));
        QVERIFY(!settings.applyButton()->isEnabled());
        // The button compares the trimmed text with the model's address, so added spaces are not a
        // change.
        settings.field()->setText(QStringLiteral(" wss://relay.kelomar.app "));
        QVERIFY(!settings.applyButton()->isEnabled());
        settings.field()->setText(QStringLiteral("wss://relay.example.org"));
        QVERIFY(settings.applyButton()->isEnabled());
        // The click stores the new address and the model emits changed(). Text and address are
        // then equal again, which turns the button off.
        QTest::mouseClick(settings.applyButton(), Qt::LeftButton);
        QCOMPARE(agent_->url, std::string("wss://relay.example.org"));
        QVERIFY(!settings.applyButton()->isEnabled());
    }

    // Return does not depend on the button: it is disabled for this text, and the write is still
    // recorded.
    void returnAppliesEvenAnUnchangedAddress() {
        AgentSettings settings(*agent_);
        settings.show();
        QTest::keyClick(settings.field(), Qt::Key_Return);
        QCOMPARE(agent_->relayURLsSet, std::vector<std::string>{"wss://relay.kelomar.app"});
    }

    void builtInServerIsPutBackAndApplied() {
        // Starts from another address, so that the built-in one can only come from the click.
        agent_->url = "ws://10.0.0.2:8080";
        AgentSettings settings(*agent_);
        settings.show();
        QTest::mouseClick(settings.defaultButton(), Qt::LeftButton);
        // fromUtf8() gets a bare pointer here and reads up to a terminating zero, so
        // kDefaultRelayURL must be zero-terminated.
        QCOMPARE(settings.field()->text(), QString::fromUtf8(kDefaultRelayURL.data()));
        QCOMPARE(agent_->relayURLsSet, std::vector<std::string>{std::string(kDefaultRelayURL)});
    }

    void comingOnScreenDropsUnappliedEdits() {
        AgentSettings settings(*agent_);
        settings.show();
        settings.field()->setText(QStringLiteral("wss://half-typed"));
        settings.hide();
        // Changed without emitting changed(), so the field can learn of it only by reading the
        // model again when it is shown.
        agent_->url = "wss://relay.example.org";
        settings.show();
        QCOMPARE(settings.field()->text(), QStringLiteral("wss://relay.example.org"));
        QVERIFY(agent_->relayURLsSet.empty());
    }

    void onlyPairedDevicesSwitch() {
        AgentSettings settings(*agent_);
        QCheckBox* only = settings.onlyPairedSwitch();
        QCOMPARE(only->text(), QStringLiteral("Solo dispositivos emparejados"));
        QVERIFY(only->isChecked());
        only->click();
        QVERIFY(!agent_->onlyPairedDevicesNow);
        QCOMPARE(agent_->onlyPairedWrites, std::vector<bool>{false});
        only->click();
        QVERIFY(agent_->onlyPairedDevicesNow);
        // The agent's own change shows without writing it back.
        agent_->update([](FakeAgentModel& a) { a.onlyPairedDevicesNow = false; });
        QVERIFY(!only->isChecked());
        // The two entries are the two clicks; a switch that wrote back the agent's change would
        // add a third. The extra parentheses keep the comma inside the braces from splitting the
        // macro's arguments.
        QCOMPARE(agent_->onlyPairedWrites, (std::vector<bool>{false, true}));
        AgentSettings another(*agent_);
        // A new view takes its state from the model, and setting the box up must not count as a
        // write.
        QVERIFY(!another.onlyPairedSwitch()->isChecked());
        QCOMPARE(agent_->onlyPairedWrites.size(), 2u);
    }
};

}  // namespace kelomar::test

// The class with Q_OBJECT lives in a .cpp file, so its moc output has to be included after it.
QTEST_MAIN(kelomar::test::AgentSettingsTest)
#include "agent_settings_test.moc"
