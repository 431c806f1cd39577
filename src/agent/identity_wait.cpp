// SPDX-License-Identifier: Apache-2.0
#include "agent/identity_wait.h"

#include <utility>
#include <variant>

namespace kelomar {

std::shared_ptr<IdentityWait> IdentityWait::create(MainQueue& mainQueue, IdentityHome& identities,
                                                   std::unique_ptr<KeyringWatch> keyringWatch,
                                                   const Timing& timing,
                                                   std::function<void()> changed) {
    return std::make_shared<IdentityWait>(PassKey(), mainQueue, identities, std::move(keyringWatch),
                                          timing, std::move(changed));
}

IdentityWait::IdentityWait(PassKey, MainQueue& mainQueue, IdentityHome& identities,
                           std::unique_ptr<KeyringWatch> keyringWatch, const Timing& timing,
                           std::function<void()> changed)
    : MainHops(mainQueue),
      identities_(identities),
      retryInterval_(timing.identityRetryInterval),
      changed_(std::move(changed)),
      keyringWatch_(std::move(keyringWatch)) {
    loadIdentity();
}

void IdentityWait::start(std::function<void()> onReady) {
    if (identity_) {
        onReady();
        return;
    }
    onReady_ = std::move(onReady);
    if (keyringWatch_) {
        keyringWatch_->start(onMain(always, [](IdentityWait& self) { self.retryIdentity(); }));
    }
    scheduleIdentityRetry();
}

// Switching before the new identity is stored would revoke the pairings
// only until the next start, when the old identity loads again.
bool IdentityWait::replace(AgentIdentity replacement) {
    if (!identity_ || !identities_.replace(identityStore_, replacement)) {
        return false;
    }
    identity_ = std::move(replacement);
    return true;
}

void IdentityWait::loadIdentity() {
    IdentityResult result = identities_.loadOrCreate();
    if (FoundIdentity* found = std::get_if<FoundIdentity>(&result)) {
        identity_ = std::move(found->identity);
        identityStore_ = found->store;
        identityState_ = IdentityState::ready(std::move(found->notice));
    } else {
        identityState_ = IdentityState::waiting(std::get<IdentityUnavailable>(result).text);
    }
}

void IdentityWait::scheduleIdentityRetry() {
    const Generation generation = ++identityRetryGeneration_;
    onMainAfter(
        retryInterval_,
        [generation](const IdentityWait& self) {
            return generation == self.identityRetryGeneration_;
        },
        [](IdentityWait& self) { self.retryIdentity(); });
}

void IdentityWait::retryIdentity() {
    if (identity_) {
        return;
    }
    const IdentityState before = identityState_;
    loadIdentity();
    if (identity_) {
        ++identityRetryGeneration_;
        onReady_();
        changed_();
        return;
    }
    scheduleIdentityRetry();
    if (identityState_ != before) {
        changed_();
    }
}

}  // namespace kelomar
