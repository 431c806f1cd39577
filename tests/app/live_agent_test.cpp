// SPDX-License-Identifier: Apache-2.0
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "agent/agent.h"
#include "agent/agent_identity.h"
#include "fake_agent_model.h"
#include "model/live_agent_model.h"
#include "model/qt_main_queue.h"
#include "platform/file_credential_store.h"
#include "platform/preferences.h"
#include "platform/secret_service_store.h"
#include "support/agent/fake_advertiser.h"
#include "support/agent/fixed_displays.h"
#include "views/agent_menu.h"
#include "views/pairing_panel.h"
#include "views/status_row_view.h"

namespace kelomar::test {

// The views over a real agent whose main context is the Qt event loop.
class LiveAgentTest : public QObject {
    Q_OBJECT

    QTemporaryDir folder_;
    // The agent runs its main context on this queue, so the queue has to outlive model_; see
    // cleanup().
    std::unique_ptr<QtMainQueue> mainQueue_;
    SecretServiceStore keyring_;
    std::unique_ptr<FileCredentialStore> store_;
    std::unique_ptr<IdentityHome> identities_;
    std::unique_ptr<Preferences> preferences_;
    // Not owned: the agent holds the advertiser, and this pointer is good only as long as the
    // agent lives.
    FakeAdvertiser* advertiser_ = nullptr;
    std::unique_ptr<LiveAgentModel> model_;
    FakeLoginItem loginItem_;

  private slots:
    // Builds a new agent for each test, but folder_ belongs to the test object and stays. Identity
    // and preference files written in one test are still there in the next, so no test may count
    // on an empty folder.
    void init() {
        mainQueue_ = std::make_unique<QtMainQueue>();
        const std::filesystem::path identityFolder =
            std::filesystem::path(folder_.path().toStdString()) / "identity";
        store_ = std::make_unique<FileCredentialStore>(identityFolder);
        // No keyring is offered: the identity goes to the file store.
        identities_ = std::make_unique<IdentityHome>(
            keyring_, *store_, [] { return false; }, identityFolder);
        preferences_ = std::make_unique<Preferences>(
            std::filesystem::path(folder_.path().toStdString()) / "preferences.json");
        // Set before the agent is created, so it starts with remote access off;
        // rowsFollowTheAgent() expects row 1 to say so.
        preferences_->set(Preferences::kRemoteAccessEnabled, false);
        auto advertiser = std::make_unique<FakeAdvertiser>();
        // Taken before the unique_ptr is moved into the agent, after which `advertiser` is null.
        advertiser_ = advertiser.get();
        std::shared_ptr<Agent> agent =
            Agent::create({.mainQueue = *mainQueue_,
                           .identities = *identities_,
                           .preferences = *preferences_,
                           .advertiser = std::move(advertiser),
                           .displays = std::make_shared<FixedDisplays>()});
        agent->start();
        model_ = std::make_unique<LiveAgentModel>(std::move(agent));
    }

    void cleanup() {
        // The model goes before the queue, because the agent behind it was built on *mainQueue_.
        model_.reset();
        mainQueue_.reset();
    }

    void rowsFollowTheAgent() {
        AgentMenu menu({*model_, loginItem_, {}}, false);
        QCOMPARE(menu.statusRow(1)->shownValue(), QStringLiteral("Desactivado"));
        // Waiting runs the Qt event loop, which is also the agent's main context, so the agent can
        // make progress. The registration is reported only once advertising has begun.
        QTRY_VERIFY_WITH_TIMEOUT(advertiser_->advertisements() > 0, 5000);
        advertiser_->report(ServiceAdvertiser::Event::registered);
        QTRY_COMPARE_WITH_TIMEOUT(menu.statusRow(2)->row().tone, StatusRow::Tone::ok, 5000);
    }

    void unpairingFromTheMenuReplacesTheIdentity() {
        AgentMenu menu({*model_, loginItem_, {}}, true);
        const QString link = menu.pairingPanel()->link();
        // Read from the file store and not from the model, to see what was really saved. The
        // result needs a name because `before` points into it.
        const LoadedIdentity loadedBefore = loadIdentity(*store_);
        const AgentIdentity* before = std::get_if<AgentIdentity>(&loadedBefore);
        QVERIFY(before);

        QTest::mouseClick(menu.unpairButton(), Qt::LeftButton);
        for (QAbstractButton* button : menu.confirmation()->buttons()) {
            if (menu.confirmation()->buttonRole(button) == QMessageBox::DestructiveRole) {
                QTest::mouseClick(button, Qt::LeftButton);
                // Each turn of the loop asks menu.confirmation() again, and after the click there
                // may be no dialog left to ask.
                break;
            }
        }
        // The link changes some time after the click, so it is waited for. The store is read only
        // afterwards, when the new identity must already be saved.
        QTRY_VERIFY_WITH_TIMEOUT(menu.pairingPanel()->link() != link, 5000);
        const LoadedIdentity loadedAfter = loadIdentity(*store_);
        const AgentIdentity* after = std::get_if<AgentIdentity>(&loadedAfter);
        QVERIFY(after);
        QVERIFY(after->hostId() != before->hostId());
        // Ties the two together: the link on screen carries the host id of the identity in the
        // store.
        QVERIFY(menu.pairingPanel()->link().contains(QString::fromStdString(after->hostId())));
    }
};

}  // namespace kelomar::test

QTEST_MAIN(kelomar::test::LiveAgentTest)
#include "live_agent_test.moc"
