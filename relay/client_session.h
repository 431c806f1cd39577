// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "forwarding_session.h"

namespace kelomar::relay {

class HostSession;

// A remote client's connection (/v1/connect?id=H). If host H is online and
// the limits allow, it waits under a new session id, announced to H on its
// control connection, until H's data connection for that id joins it
// (DataSession); meanwhile what the client sends is held, within the
// configured bounds (beyond them: close 1008). No host: 4404; no join in
// time: 4408; a limit: 4429. Joined, it forwards both ways.
//
// Threading and lifetime: as ForwardingSession; join() and
// refuseUnannounced() may be called from any thread. While it waits, the
// SharedState points at it weakly. Whoever takes it out of the waiting
// clients decides how the wait ends: this session itself (time-out, too much
// held, gone), the host's data connection (join) or the host's announcement
// queue (refuseUnannounced).
class ClientSession : public ForwardingSession {
  public:
    ClientSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                  asio::ip::address from, std::string hostId);
    ~ClientSession() override;

    // Any thread: the host's data connection arrived for this client, which
    // the SharedState has let go of: forward from now on.
    void join(std::shared_ptr<ForwardingSession> data);
    // Any thread: its announcement was dropped from the queue of a host that
    // does not read: refused with 4408. The SharedState has let go of it already.
    void refuseUnannounced();

  private:
    // Charges the limits and takes the client's place among those waiting
    // before the upgrade is answered; its host hears of it in onOpen().
    void onUpgrade() override;
    void onOpen() override;
    void onJoined(const std::shared_ptr<ForwardingSession>& data);
    void onHeld() override;
    void onEnded() override;
    void onPendingTimeout(const boost::system::error_code& error);
    void stopWaiting();

    std::string hostId_;
    std::shared_ptr<HostSession> host_;  // from onUpgrade() to onOpen()
    std::string sessionId_;              // set while waiting, until it learns the wait is over
    std::uint64_t number_ = 0;
    asio::steady_timer timer_;
};

}  // namespace kelomar::relay
