// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "agent/agent.h"
#include "agent/main_queue.h"
#include "agent/user_identity_home.h"
#include "platform/preferences.h"

namespace kelomar {

// This user's desktop as the agent runs on it, wired the same way for the
// tray application and the daemon: the identity in this user's stores
// (UserIdentityHome), the preferences file, the DNS-SD advertiser, the
// desktop's displays and the keyring watch.
//
// Threading: as the agent's main context. Lifetime: must outlive every agent
// made from `agentServices`; not movable (those services refer to the stores
// and preferences held here).
class DesktopServices {
  public:
    DesktopServices();
    DesktopServices(const DesktopServices&) = delete;
    DesktopServices& operator=(const DesktopServices&) = delete;

    // What Agent::create needs, with `mainQueue` as the agent's main context;
    // the advertiser, display source and keyring watch are new on each call.
    Agent::Services agentServices(MainQueue& mainQueue);

    Preferences& preferences() { return preferences_; }

  private:
    UserIdentityHome stores_;
    Preferences preferences_;
};

}  // namespace kelomar
