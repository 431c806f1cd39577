// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "relay_options.h"
#include "web_socket_session.h"

namespace kelomar::relay {

// A host agent's control connection (/v1/host?id=H): once its token is
// checked it is the one connection through which clients are announced to
// host H, by text messages {"type":"dovevev","session":S}. A newer control
// connection for H replaces it (close code 4000). Hosts send the relay no
// messages; a read stays pending all the time anyway, so that pings are
// answered and the end of the connection is seen. Whatever arrives is dropped.
// Announcements wait in a bounded queue: when a host stops reading, the
// oldest waiting client beyond the bound is refused (4408).
//
// Threading and lifetime: as WebSocketSession; announce() and replace() may
// be called from any thread. While registered, the SharedState points at it
// weakly; it takes itself out when its connection ends.
class HostSession : public WebSocketSession {
  public:
    // `authorized`: whether the upgrade request carried H's token.
    HostSession(WebSocketStream stream, ConnectionSlot slot, SharedState& state,
                asio::ip::address from, std::string hostId, bool authorized);
    ~HostSession() override;

    // Any thread: tells the host that a client waits under `sessionId`.
    void announce(std::string sessionId);
    // Any thread: a newer control connection took over.
    void replace();
    // Any thread: a newer control connection on another node of the cluster
    // took over: it leaves the hosts here and closes (4000).
    void takenElsewhere();

  private:
    // Registers the host before the upgrade is answered: a client that
    // comes once the host knows it is connected finds it.
    void onUpgrade() override;
    void onOpen() override;
    // Takes the host out of the hosts online, once: when it says goodbye
    // (before the relay answers), when its connection ends, or at the latest
    // when it is destroyed.
    void goOffline();
    void queue(std::string sessionId);
    void readNext();
    void onMessage(const boost::system::error_code& error) override;
    void writeNext();
    void onWritten(const boost::system::error_code& error, std::size_t bytes);

    std::string hostId_;
    bool authorized_;
    bool registered_ = false;
    MessageBuffer readBuffer_{RelayOptions::kMaxControlMessage};
    struct Announcement {
        std::string sessionId;
        std::string text;
    };
    std::vector<Announcement> outbox_;  // the front one is being written while writing()
};

}  // namespace kelomar::relay
