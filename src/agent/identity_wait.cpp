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
    load();
}

void IdentityWait::start(std::function<void()> onReady) {
    if (identity_) {
        onReady();
        return;
    }
    onReady_ = std::move(onReady);
    if (keyringWatch_) {
        keyringWatch_->start(onMain(always, [](IdentityWait& self) { self.retry(); }));
    }
    scheduleRetry();
}

// Switching before the new identity is stored would revoke the pairings
// only until the next start, when the old identity loads again.
bool IdentityWait::replace(AgentIdentity replacement) {
    if (!identity_ || !identities_.replace(store_, replacement)) {
        return false;
    }
    identity_ = std::move(replacement);
    return true;
}

void IdentityWait::load() {
    IdentityResult result = identities_.loadOrCreate();
    if (FoundIdentity* found = std::get_if<FoundIdentity>(&result)) {
        identity_ = std::move(found->identity);
        store_ = found->store;
        state_ = IdentityState::ready(std::move(found->notice));
    } else {
        state_ = IdentityState::waiting(std::get<IdentityUnavailable>(result).text);
    }
}

void IdentityWait::scheduleRetry() {
    const Generation generation = ++retryGeneration_;
    onMainAfter(
        retryInterval_,
        [generation](const IdentityWait& self) { return generation == self.retryGeneration_; },
        [](IdentityWait& self) { self.retry(); });
}

void IdentityWait::retry() {
    if (identity_) {
        return;
    }
    const IdentityState before = state_;
    load();
    if (identity_) {
        ++retryGeneration_;
        onReady_();
        changed_();
        return;
    }
    scheduleRetry();
    if (state_ != before) {
        changed_();
    }
}

}  // namespace kelomar
