#pragma once

#include <array>
#include <optional>
#include <string>

#include "agent/agent_state.h"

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
// that order, for the given agent state.
std::array<StatusRow, 3> statusRows(std::optional<bool> screenSharingReachable,
                                    const RelayState& relayState, LANState lanState);

}  // namespace kelomar
