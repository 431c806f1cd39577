// SPDX-License-Identifier: Apache-2.0
// The agent while its identity's store cannot answer: a real keyring, locked
// and unlocked as a desktop session does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/agent.h"
#include "agent/identity_home.h"
#include "agent/status_rows.h"
#include "platform/file_credential_store.h"
#include "platform/keyring_watch.h"
#include "platform/secret_service_store.h"
#include "support/agent/agent_harness.h"
#include "support/environment/keyring_items.h"
#include "support/environment/temp_folder.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;

// Locks a real keyring that already holds an identity and checks that the agent waits, neither
// making another identity nor serving without one. Each pass stores an identity through
// IdentityHome, locks the keyring, starts an agent on that home, checks what it withholds, then
// unlocks and expects the same host id to be served. A Wake decides how the agent can learn of the
// unlocking: from a KeyringWatch or from its own retry timer. The identity has to be stored before
// the keyring is locked, and agent state is read on the harness's side through onMain or waitFor.
struct Wake {
    const char* name;
    bool watch;                       // the keyring's signals
    std::chrono::milliseconds retry;  // the retry interval
};

// Nothing is served with an identity that is not stored, and the stored
// one is served as soon as the keyring is unlocked: told by its signal, or
// found on the next retry.
TEST(AgentIdentityWaitTest, ALockedKeyringServesNothingUntilItIsUnlocked) {
    if (std::optional<std::string> reason = test::keyringUnavailableReason()) {
        GTEST_SKIP() << *reason;
    }
    // Each case leaves one way to wake: a retry after an hour is too late to end the wait, and
    // without a watch only the 20 ms retry is left.
    const Wake wakes[] = {
        {"the keyring's signal", true, 1h},
        {"the retry interval", false, 20ms},
    };
    for (const Wake& wake : wakes) {
        SCOPED_TRACE(wake.name);
        test::clearKeyringItems();
        test::TempFolder folder;
        SecretServiceStore keyring;
        FileCredentialStore file(folder.path());
        // The callback chooses the keyring; the file store is there to show later that nothing was
        // written to it instead.
        IdentityHome home(
            keyring, file, [] { return true; }, folder.path());
        IdentityResult stored = home.loadOrCreate();
        ASSERT_TRUE(std::holds_alternative<FoundIdentity>(stored));
        // Kept to tell, after the unlocking, that the stored identity is served and not a new one.
        const std::string hostId = std::get<FoundIdentity>(stored).identity.hostId();
        ASSERT_TRUE(test::lockKeyring());

        Timing timing = test::fastTiming();
        timing.identityRetryInterval = wake.retry;
        test::AgentHarness harness(timing, nullptr, std::nullopt, nullptr, &home,
                                   wake.watch ? std::make_unique<KeyringWatch>() : nullptr);
        harness.onMain([](Agent& agent) { agent.start(); });
        if (!wake.watch) {
            // Asked again a few times, still locked.
            ASSERT_TRUE(harness.waitFor(
                [&](Agent&) { return std::ranges::count(harness.ranDelays(), wake.retry) >= 3; }));
        }
        harness.onMain([&](Agent& agent) {
            EXPECT_EQ(agent.identityState(),
                      IdentityState::waiting("El llavero está bloqueado: desbloquéalo."));
            EXPECT_FALSE(agent.identity());
            EXPECT_FALSE(agent.pairingInfo());
            EXPECT_FALSE(agent.lanPort());
            EXPECT_FALSE(agent.unpairAll());
            const auto rows = statusRows(agent.identityState(), agent.screenSharingReachable(),
                                         agent.relayState(), agent.lanState(), agent.lanProblem());
            // Row 2 is the LAN row, which waits along with the identity.
            EXPECT_EQ(rows[2].value, "En espera");
            const std::optional<StatusRow> identity = identityRow(agent.identityState());
            ASSERT_TRUE(identity);
            EXPECT_EQ(identity->tone, StatusRow::Tone::failed);
        });
        EXPECT_EQ(harness.advertiser().advertisements(), 0);
        // Still one item in the keyring and none in the file store: a locked keyring must not be
        // taken for an empty one.
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 1u);
        EXPECT_FALSE(std::holds_alternative<SecretBytes>(file.read(kIdentityAccount)));

        ASSERT_TRUE(test::unlockKeyring());
        ASSERT_TRUE(harness.waitFor([](Agent& agent) { return agent.lanPort().has_value(); }));
        harness.onMain([&](Agent& agent) {
            EXPECT_EQ(agent.identityState(), IdentityState::ready());
            ASSERT_TRUE(agent.identity());
            EXPECT_EQ(agent.identity()->hostId(), hostId);
            ASSERT_TRUE(agent.pairingInfo());
            EXPECT_EQ(agent.pairingInfo()->hostId, hostId);
        });
        // The count was 0 while the keyring was locked, so the identity was advertised once, after
        // the unlocking.
        EXPECT_EQ(harness.advertiser().advertisements(), 1);
        EXPECT_EQ(test::keyringItemCount(kIdentityAccount), 1u);
    }
}

}  // namespace
}  // namespace kelomar
