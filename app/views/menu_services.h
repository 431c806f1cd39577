// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "model/agent_model.h"
#include "model/login_item.h"
#include "views/settings_links.h"

namespace kelomar {

// What every copy of the menu content works with.
// Lifetime: the model and the login item outlive every view given them.
struct MenuServices {
    AgentModel& agent;
    LoginItem& loginItem;
    SettingsLinks links;
};

}  // namespace kelomar
