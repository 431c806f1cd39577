// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <deque>
#include <memory>

#include "message_buffer.h"
#include "web_socket_session.h"

namespace kelomar::relay {

// One end of a relayed session: a client's connection or its host's data
// connection. Once paired, every message read here is written unchanged to
// the peer (same bytes, text or binary), and the other way round. Each way
// has at most one message on its way: the next read starts only when the
// peer has written what the last one brought, so a slow reader slows the
// writer down instead of filling the relay's memory. A message is read
// straight into its buffer and written from there by the peer; the buffer
// then comes back for the next read, so nothing is copied on the way.
// When one end finishes, the other is closed (1000) after what was read
// from the first has been written.
//
// Before pairing (a client waiting for its host) messages are read ahead and
// held, for the subclass to bound in onHeld().
//
// Threading: as WebSocketSession. The two ends run on their own strands and
// hand each other messages, returned buffers and the end of their input by
// posting to the other's strand; each touches only its own members. They
// point at each other weakly; their pending operations and posted steps
// keep them alive.
class ForwardingSession : public WebSocketSession {
  public:
    using WebSocketSession::WebSocketSession;

  protected:
    // Joins `peer`, whose own strand is told in turn, and starts moving
    // messages both ways, held ones first. false when this end is closing
    // already: then `peer` is closed (1000) instead.
    bool pair(const std::shared_ptr<ForwardingSession>& peer);

    void readNext();
    // A message was added to the held ones while unpaired; the subclass may
    // close the connection to refuse it.
    virtual void onHeld() {}
    // The connection ended for reading (closed, failed or timed out).
    virtual void onEnded() {}

    std::size_t heldMessages() const { return held_.size(); }
    std::size_t heldBytes() const;
    bool paired() const { return paired_; }

  private:
    // The block each read starts in: the agents' tunnel messages, at most
    // 64 KiB each, fit in one.
    static constexpr std::size_t kBlock = 64 * 1024;

    struct Message {
        MessageBuffer data;
        bool binary;
    };
    using Messages = std::deque<Message>;

    void onMessage(const boost::system::error_code& error) override;
    void onClosing() override;
    // Hands the held messages to the peer unless it is still writing earlier
    // ones; once this end has finished (ended or closing), says so after them.
    void flush();

    // Steps the peer posts here; `source` is the peer, kept alive by the
    // writes of what it handed over.
    void attach(const std::shared_ptr<ForwardingSession>& peer);
    void deliver(const std::shared_ptr<ForwardingSession>& source, Messages messages);
    void onDelivered(MessageBuffer buffer);
    void onPeerFinished();
    // Closes once the peer has finished and what it sent is written.
    void closeAfterPeer();

    void writeNext(const std::shared_ptr<ForwardingSession>& source);
    void onWritten(const std::shared_ptr<ForwardingSession>& source,
                   const boost::system::error_code& error, std::size_t bytes);
    Direction direction() const;

    std::weak_ptr<ForwardingSession> peer_;
    Messages held_;    // read here, not handed to the peer yet
    Messages outbox_;  // handed over by the peer; the front one is being written while writing()
    MessageBuffer spare_{kBlock};  // the next read goes here
    bool paired_ = false;
    bool reading_ = false;
    bool ended_ = false;         // reading here has ended
    bool handedOver_ = false;    // the peer has not written all it was handed yet
    bool toldFinished_ = false;  // the peer knows nothing more comes from here
    bool peerFinished_ = false;  // nothing more comes from the peer
};

}  // namespace kelomar::relay
