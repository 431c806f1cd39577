#pragma once

#include <deque>
#include <memory>

#include "web_socket_session.h"

namespace kelomar::relay {

// One end of a relayed session: a client's connection or its host's data
// connection. Once paired, every message read here is written unchanged to
// the peer (same bytes, text or binary), and the other way round. Each way
// has at most one read in flight, and the next read starts only when the
// peer has written what the last one brought: a slow reader slows the
// writer down instead of filling the relay's memory. Buffers travel between
// the read and the write without being copied. When one end finishes, the
// other is closed (1000) after what was read from the first has been written.
//
// Before pairing (a client waiting for its host) messages are read ahead and
// held, for the subclass to bound in onHeld().
//
// Threading and lifetime: as WebSocketSession; the two ends point at each
// other weakly, their pending operations keep them alive.
class ForwardingSession : public WebSocketSession {
  public:
    using WebSocketSession::WebSocketSession;

  protected:
    // Joins the two ends and starts moving messages both ways, held ones first.
    static void pair(const std::shared_ptr<ForwardingSession>& client,
                     const std::shared_ptr<ForwardingSession>& data);

    void readNext();
    // A message was added to the held ones while unpaired; the subclass may
    // close the connection to refuse it.
    virtual void onHeld() {}
    // The connection ended for reading (closed, failed or timed out).
    virtual void onEnded() {}

    std::size_t heldMessages() const { return inbound_.size(); }
    std::size_t heldBytes() const;
    bool paired() const { return paired_; }

  private:
    struct Message {
        beast::flat_buffer data;
        bool binary;
    };

    void onMessage(const boost::system::error_code& error) override;
    // Writes the oldest message that `source` read, if this end is free to write.
    void writeFrom(const std::shared_ptr<ForwardingSession>& source);
    void onWritten(const std::shared_ptr<ForwardingSession>& source,
                   const boost::system::error_code& error, std::size_t bytes);
    Direction direction() const;

    std::weak_ptr<ForwardingSession> peer_;
    std::deque<Message> inbound_;  // read here, for the peer to write; the front one first
    beast::flat_buffer spare_;     // the next read goes here
    bool paired_ = false;
    bool reading_ = false;
    bool ended_ = false;
};

}  // namespace kelomar::relay
