// SPDX-License-Identifier: Apache-2.0
#include "forwarding_session.h"

#include "shared_state.h"

namespace kelomar::relay {

namespace websocket = beast::websocket;

// Moves messages between two paired connections in a cycle of posted steps. onMessage() fills
// held_, flush() posts that batch to the peer's deliver(), the peer writes its outbox_ in order,
// and its last onWritten() posts onDelivered() back with the emptied buffer. That clears
// handedOver_, the flag that keeps a second batch from leaving, and lets the next read start. The
// end of input follows the same road: flush() posts onPeerFinished() behind the last messages.
// pair() starts the cycle on the strand it is called on, attach() on the other.
bool ForwardingSession::pair(const std::shared_ptr<ForwardingSession>& peer) {
    if (closing()) {
        asio::post(peer->executor(), [peer] { peer->closeWith(websocket::close_code::normal); });
        return false;
    }
    peer_ = peer;
    paired_ = true;
    // Posted before anything this end hands over, so the peer is attached first.
    asio::post(peer->executor(), [peer, self = self<ForwardingSession>()] { peer->attach(self); });
    flush();
    readNext();
    return true;
}

void ForwardingSession::attach(const std::shared_ptr<ForwardingSession>& peer) {
    peer_ = peer;
    paired_ = true;
    flush();
    readNext();
}

std::size_t ForwardingSession::heldBytes() const {
    std::size_t total = 0;
    for (const Message& message : held_) {
        total += message.data.size();
    }
    return total;
}

// Callers need not know whether a read is due: with one pending, or after the end, this does
// nothing. Unpaired, held messages do not stop it, so reading ahead goes on; once paired, either a
// held message or an unfinished batch does.
void ForwardingSession::readNext() {
    if (reading_ || ended_ || closing() || (paired_ && (handedOver_ || !held_.empty()))) {
        return;
    }
    reading_ = true;
    readMessage(spare_);
}

void ForwardingSession::onMessage(const boost::system::error_code& error) {
    reading_ = false;
    if (error) {
        ended_ = true;
        onEnded();
        flush();
        return;
    }
    const bool binary = stream().got_binary();
    held_.push_back({std::move(spare_), binary});
    spare_ = MessageBuffer(kBlock);
    if (!paired_) {
        // Before readNext(), so that a subclass that closes the connection here also stops the
        // reading: readNext() sees closing().
        onHeld();
        readNext();
        return;
    }
    flush();
}

void ForwardingSession::onClosing() {
    flush();
}

void ForwardingSession::flush() {
    if (!paired_ || handedOver_) {
        return;
    }
    const auto peer = peer_.lock();
    if (!peer) {
        closeWith(websocket::close_code::normal);
        return;
    }
    if (!held_.empty()) {
        handedOver_ = true;
        // This end, waiting for nothing else now, lives on in the peer's
        // step and then in its write.
        asio::post(peer->executor(), [peer, self = self<ForwardingSession>(),
                                      messages = std::exchange(held_, {})]() mutable {
            peer->deliver(self, std::move(messages));
        });
    }
    // Posted after the batch to the same strand, so the peer runs deliver() first. If reading ends
    // while an earlier batch is out, flush() has returned above, and the call from onDelivered()
    // comes here later.
    if ((ended_ || closing()) && !toldFinished_) {
        toldFinished_ = true;
        asio::post(peer->executor(), [peer] { peer->onPeerFinished(); });
    }
}

void ForwardingSession::deliver(const std::shared_ptr<ForwardingSession>& source,
                                Messages messages) {
    for (Message& message : messages) {
        outbox_.push_back(std::move(message));
    }
    writeNext(source);
}

void ForwardingSession::onDelivered(MessageBuffer buffer) {
    // Cleared first, as flush() and readNext() both test it. A read pending at the moment of
    // pairing can leave a message in held_ while the first batch is written; flush() sends it now,
    // and readNext() then waits again.
    handedOver_ = false;
    // Unless a read is already filling a buffer of its own.
    if (spare_.capacity() == 0) {
        buffer.clear();
        spare_ = std::move(buffer);
    }
    flush();
    readNext();
}

void ForwardingSession::onPeerFinished() {
    peerFinished_ = true;
    if (!writing() && outbox_.empty()) {
        closeAfterPeer();
    }
}

void ForwardingSession::closeAfterPeer() {
    // While the relay stops, the peer's end may come before this end's own
    // 1001, posted by the shutdown from another thread.
    closeWith(state().stopping() ? websocket::close_code::going_away
                                 : websocket::close_code::normal);
}

void ForwardingSession::writeNext(const std::shared_ptr<ForwardingSession>& source) {
    if (writing() || outbox_.empty()) {
        return;
    }
    if (closing()) {
        // The peer knows (onClosing) and closes in turn.
        outbox_.clear();
        return;
    }
    writeStarted();
    // Stays in the outbox until onWritten(): the write uses its bytes in place, and a push_back on
    // a deque does not move the elements already there.
    Message& message = outbox_.front();
    stream().binary(message.binary);
    stream().async_write(message.data.data(),
                         beast::bind_front_handler(&ForwardingSession::onWritten,
                                                   self<ForwardingSession>(), source));
}

void ForwardingSession::onWritten(const std::shared_ptr<ForwardingSession>& source,
                                  const boost::system::error_code& error, std::size_t bytes) {
    Message done = std::move(outbox_.front());
    outbox_.pop_front();
    const bool open = writeFinished();
    if (error) {
        outbox_.clear();
        closeWith(websocket::close_code::normal);
        return;
    }
    state().metrics().forwarded(direction(), bytes);
    if (!open) {
        outbox_.clear();
        return;
    }
    // One onDelivered() answers a whole batch: of three messages held before pairing, the first
    // two buffers are freed here and the third goes back.
    if (!outbox_.empty()) {
        writeNext(source);
    } else if (peerFinished_) {
        closeAfterPeer();
    } else {
        // The last buffer goes back for the source's next read.
        asio::post(source->executor(), [source, buffer = std::move(done.data)]() mutable {
            source->onDelivered(std::move(buffer));
        });
    }
}

Direction ForwardingSession::direction() const {
    return kind() == ConnectionKind::data ? Direction::toHost : Direction::toClient;
}

}  // namespace kelomar::relay
