// SPDX-License-Identifier: Apache-2.0
// Stand-ins for the agent's paired-device members, so that the tray
// application builds before they land; dropped when they do.
#include "agent/agent.h"

namespace kelomar {

const std::vector<PairedDevice>& Agent::pairedDevices() const {
    static const std::vector<PairedDevice> kNone;
    return kNone;
}

const std::optional<PairedDevicesProblem>& Agent::pairedDevicesProblem() const {
    static const std::optional<PairedDevicesProblem> kNone;
    return kNone;
}

std::variant<PairedDevice, ForgetError> Agent::forgetDevice(std::string_view idOrName) {
    return ForgetError{ForgetError::Kind::none, std::string(idOrName), {}, {}};
}

PairingWindow::Id Agent::openPairing() {
    return 0;
}

void Agent::closePairing(PairingWindow::Id) {}

bool Agent::onlyPairedDevices() const {
    return true;
}

void Agent::setOnlyPairedDevices(bool) {}

}  // namespace kelomar
