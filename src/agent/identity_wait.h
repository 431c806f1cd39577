// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "agent/agent_identity.h"
#include "agent/agent_state.h"
#include "agent/identity_home.h"
#include "agent/main_hops.h"
#include "agent/timing.h"
#include "platform/keyring_watch.h"

namespace kelomar {

// The host identity, and the wait for it while its store cannot answer (a
// locked keyring, say). A throwaway identity would be paired with and lost
// at the next start: while the store cannot answer there is none, and the
// store is asked again on every keyring change and on the retry interval.
//
// Threading: main context only; the keyring watch's thread only posts there.
// Lifetime: owned through std::shared_ptr (see `create`); the identity home
// and the main queue must outlive it. Destroying it stops the keyring watch.
class IdentityWait : public MainHops<IdentityWait> {
    // Only `create` can make one: its callbacks hold it weakly.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    // Takes the identity from its store (creating and storing one when no
    // store holds any), or records why it cannot. `changed` is told, on the
    // main context, whenever the wait changes `identity` or `state`.
    static std::shared_ptr<IdentityWait> create(MainQueue& mainQueue, IdentityHome& identities,
                                                std::unique_ptr<KeyringWatch> keyringWatch,
                                                const Timing& timing,
                                                std::function<void()> changed);

    // Calls `onReady` now when the identity is there; otherwise waits for it
    // and calls `onReady` once it has come, before `changed`. Call once.
    void start(std::function<void()> onReady);

    // Null while the store cannot answer.
    const AgentIdentity* identity() const { return identity_ ? &*identity_ : nullptr; }
    const IdentityState& state() const { return identityState_; }

    // Stores `replacement` in place of the identity, in the store that holds
    // it, and holds it from then on; the caller restarts what serves it, and
    // `changed` is not told. False, keeping the identity, when it could not
    // be stored or there is none yet.
    bool replace(AgentIdentity replacement);

    // Public for std::make_shared only; call `create`.
    IdentityWait(PassKey, MainQueue& mainQueue, IdentityHome& identities,
                 std::unique_ptr<KeyringWatch> keyringWatch, const Timing& timing,
                 std::function<void()> changed);

  private:
    void loadIdentity();
    // While waiting: asks again after the retry interval.
    void scheduleIdentityRetry();
    void retryIdentity();

    IdentityHome& identities_;
    const Timing::Duration retryInterval_;
    const std::function<void()> changed_;
    std::function<void()> onReady_;
    std::optional<AgentIdentity> identity_;
    IdentityStoreKind identityStore_ = IdentityStoreKind::file;
    IdentityState identityState_ = IdentityState::ready();
    // Only the retry scheduled last runs: every attempt that fails, one a
    // keyring change made too, schedules a new one.
    Generation identityRetryGeneration_ = 0;
    // Declared last, so that it stops first: its thread posts to the main
    // queue until then.
    std::unique_ptr<KeyringWatch> keyringWatch_;
};

}  // namespace kelomar
