// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "forwarding_session.h"

namespace kelomar::relay {

// A host's data connection (/v1/accept?id=H&session=S): with H's token it
// joins the client waiting under S for H and forwards both ways. A wrong or
// missing token: 4401; no client waiting under S for H (unknown, expired,
// already joined, or another host's): 4404.
//
// Threading and lifetime: as ForwardingSession.
class DataSession : public ForwardingSession {
  public:
    // `authorized`: whether the upgrade request carried H's token.
    DataSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                asio::ip::address from, std::string hostId, std::string sessionId, bool authorized);

  private:
    void onOpen() override;

    std::string hostId_;
    std::string sessionId_;  // cleared once used
    bool authorized_;
};

}  // namespace kelomar::relay
