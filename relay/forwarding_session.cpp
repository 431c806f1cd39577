#include "forwarding_session.h"

#include "shared_state.h"

namespace kelomar::relay {
namespace {

// A buffer up to this size goes back to its reader for the next message;
// a bigger one is freed, so a quiet session stays small.
constexpr std::size_t kKeptBuffer = 64 * 1024;

}  // namespace

void ForwardingSession::pair(const std::shared_ptr<ForwardingSession>& client,
                             const std::shared_ptr<ForwardingSession>& data) {
    client->peer_ = data;
    data->peer_ = client;
    client->paired_ = true;
    data->paired_ = true;
    data->writeFrom(client);
    client->readNext();
    data->readNext();
}

std::size_t ForwardingSession::heldBytes() const {
    std::size_t total = 0;
    for (const Message& message : inbound_) {
        total += message.data.size();
    }
    return total;
}

void ForwardingSession::readNext() {
    if (reading_ || ended_ || closing() || (paired_ && !inbound_.empty())) {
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
        // Otherwise the peer closes once it has written what is left.
        if (const auto peer = peer_.lock(); peer && inbound_.empty()) {
            peer->closeWith(beast::websocket::close_code::normal);
        }
        return;
    }
    const bool binary = stream().visit([](auto& ws) { return ws.got_binary(); });
    inbound_.push_back({std::move(spare_), binary});
    spare_ = beast::flat_buffer();
    if (!paired_) {
        onHeld();
        readNext();
        return;
    }
    if (const auto peer = peer_.lock()) {
        peer->writeFrom(self<ForwardingSession>());
    } else {
        closeWith(beast::websocket::close_code::normal);
    }
}

void ForwardingSession::writeFrom(const std::shared_ptr<ForwardingSession>& source) {
    if (writing() || closing() || source->inbound_.empty()) {
        return;
    }
    writeStarted();
    Message& message = source->inbound_.front();
    stream().visit([&](auto& ws) {
        ws.binary(message.binary);
        ws.async_write(message.data.data(),
                       beast::bind_front_handler(&ForwardingSession::onWritten,
                                                 self<ForwardingSession>(), source));
    });
}

void ForwardingSession::onWritten(const std::shared_ptr<ForwardingSession>& source,
                                  const boost::system::error_code& error, std::size_t bytes) {
    Message done = std::move(source->inbound_.front());
    source->inbound_.pop_front();
    const bool open = writeFinished();
    if (error) {
        source->inbound_.clear();
        source->closeWith(beast::websocket::close_code::normal);
        return;
    }
    state().metrics().forwarded(direction(), bytes);
    if (done.data.capacity() <= kKeptBuffer && source->spare_.capacity() == 0) {
        done.data.clear();
        source->spare_ = std::move(done.data);
    }
    if (!open) {
        return;
    }
    if (!source->inbound_.empty()) {
        writeFrom(source);
    } else if (source->ended_) {
        closeWith(beast::websocket::close_code::normal);
    } else {
        source->readNext();
    }
}

Direction ForwardingSession::direction() const {
    return kind() == ConnectionKind::data ? Direction::toHost : Direction::toClient;
}

}  // namespace kelomar::relay
