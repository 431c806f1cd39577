// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <chrono>
#include <optional>
#include <string>

#include "agent/agent_state.h"
#include "agent/paired_devices_file.h"

namespace kelomar {

// One of the three service rows the interface shows: its title, its value
// text and the colour class of its dot. Texts are localized.
struct StatusRow {
    enum class Tone { pending, ok, failed };  // orange, green, red

    std::string title;
    std::string value;
    Tone tone;

    friend bool operator==(const StatusRow&, const StatusRow&) = default;
};

// "Compartir pantalla", "Acceso desde cualquier lugar" and "Red local", in
// that order, for the given agent state; `lanProblem` is the agent's text
// for LANState::unavailable. While the agent waits for its identity, the
// last two say so ("En espera"), whatever their state.
std::array<StatusRow, 3> statusRows(const IdentityState& identity,
                                    std::optional<bool> screenSharingReachable,
                                    const RelayState& relayState, LANState lanState,
                                    const std::string& lanProblem);

// "Identidad del equipo", shown above the others only when there is
// something to say: why the agent waits for it (red), or a notice (orange).
std::optional<StatusRow> identityRow(const IdentityState& identity);
// The same row once a wait for the identity has ended: "Guardada" (green).
StatusRow identityStoredRow();

// "Dispositivos emparejados", shown only when there is something to say:
// why the list of paired devices is not used or was not stored (red), or
// else when an unpaired device was last refused (orange; one line however
// many were, see refusedDeviceText).
std::optional<StatusRow> devicesRow(const std::optional<PairedDevicesProblem>& problem,
                                    std::optional<std::chrono::system_clock::time_point> refused,
                                    std::chrono::system_clock::time_point now);

}  // namespace kelomar
