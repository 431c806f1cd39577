// SPDX-License-Identifier: Apache-2.0
#include "data_session.h"

#include "client_session.h"
#include "shared_state.h"

namespace kelomar::relay {

// Brings a host's data connection to the client it is meant for. The token's verdict comes in at
// construction; onOpen acts on it, takes the waiting client out of the shared state and joins it,
// and from then on the base class moves the messages.
DataSession::DataSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                         asio::ip::address from, std::string hostId, std::string sessionId,
                         bool authorized)
    : ForwardingSession(ConnectionKind::data, std::move(stream), std::move(slot), state,
                        std::move(from)),
      hostId_(std::move(hostId)),
      sessionId_(std::move(sessionId)),
      authorized_(authorized) {}

void DataSession::onOpen() {
    // Moved out before the checks, so that no outcome leaves the identifier in the session.
    const std::string sessionId = std::exchange(sessionId_, {});
    if (!authorized_) {
        reject(state().allowFailedAuthentication(from()) ? kUnauthorized : kRateLimited,
               "data connection");
        return;
    }
    const auto client = state().takePending(sessionId, hostId_);
    if (!client) {
        reject(kNotFound, "data connection for no waiting client");
        return;
    }
    client->join(self<ForwardingSession>());
}

}  // namespace kelomar::relay
