// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "model/agent_model.h"

namespace kelomar {

// Keeps the agent's pairing window open while it lives: opens one opening
// when made and closes that same opening when destroyed. The agent still
// ends the opening by itself after PairingWindow::kLongest.
//
// Threading: main thread. Lifetime: the model outlives it. Neither copied
// nor moved: an opening has one holder.
class PairingHold {
  public:
    explicit PairingHold(AgentModel& agent) : agent_(agent), id_(agent.openPairing()) {}
    ~PairingHold() { agent_.closePairing(id_); }

    PairingHold(const PairingHold&) = delete;
    PairingHold& operator=(const PairingHold&) = delete;

  private:
    AgentModel& agent_;
    PairingWindow::Id id_;
};

}  // namespace kelomar
