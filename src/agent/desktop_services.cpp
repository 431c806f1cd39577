// SPDX-License-Identifier: Apache-2.0
#include "agent/desktop_services.h"

#include <memory>

#include "platform/display_source.h"
#include "platform/keyring_watch.h"
#include "platform/service_advertiser.h"

namespace kelomar {

// Assembles what an agent runs on: the identity stores and preferences are members lent to every
// agent made here, so agents share them, while the advertiser, display source and keyring watch
// are built per call.
DesktopServices::DesktopServices() : preferences_(Preferences::defaultFile()) {}

Agent::Services DesktopServices::agentServices(MainQueue& mainQueue) {
    return {.mainQueue = mainQueue,
            .identities = stores_.home(),
            .preferences = preferences_,
            .advertiser = makeAvahiAdvertiser(),
            .displays = makeDesktopDisplaySource(),
            .keyringWatch = std::make_unique<KeyringWatch>()};
}

}  // namespace kelomar
