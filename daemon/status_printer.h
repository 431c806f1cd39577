// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

#include "agent/agent.h"
#include "agent/status_rows.h"

namespace kelomar {

// Prints what the menu would show whenever it changes: each status row as
// "<title>: <value>" (the identity's and the paired devices' rows only while
// they have something to say, and "Identidad del equipo: Guardada" once a
// wait for it ends), each device as it connects or
// leaves; and the port the LAN listener accepts on, which is new whenever the listener restarts
// (after unpairing, say). Flushes after each call, so a pipe or log sees it at once.
//
// Threading: main context only, like the agent it watches.
class StatusPrinter {
  public:
    explicit StatusPrinter(std::ostream& out) : out_(out) {}

    // Prints what differs from the last call (everything on the first).
    void update(const Agent& agent);

  private:
    std::ostream& out_;
    std::optional<StatusRow> identityRow_;
    std::optional<StatusRow> devicesRow_;
    std::array<StatusRow, 3> rows_{};
    std::optional<std::uint16_t> port_;
    std::vector<ActiveSession> sessions_;
};

}  // namespace kelomar
