// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_splice.h"

#include "pipes/tcp_options.h"

namespace kelomar::relay {

// Copies bytes between two streams in two independent loops, which begin once the request is on
// the link. Each loop reads a chunk, writes it to the other side under a deadline and reads again
// only from the write's completion, so its single buffer is never overwritten while being sent.
// The first side to end sets its flag and starts the linger timer; the second end, a failed write
// or an expired timer closes both. Handlers hold a shared pointer, so start() needs an object
// already owned by one.
ClusterSplice::ClusterSplice(ByteStream client, OutgoingLink::Stream link, ConnectionSlot slot,
                             ForwardedConnections::Ticket ticket,
                             std::chrono::milliseconds writeTimeout,
                             std::chrono::milliseconds lingerTimeout)
    : client_(std::move(client)),
      link_(std::move(link)),
      slot_(std::move(slot)),
      ticket_(std::move(ticket)),
      writeTimeout_(writeTimeout),
      lingerTimeout_(lingerTimeout),
      lingerTimer_(link_.get_executor()),
      linkWriteDeadline_(link_.get_executor()),
      clientWriteDeadline_(link_.get_executor()) {}

void ClusterSplice::start(std::string request) {
    // The node at the other end keeps time for the session: it pings and
    // times out. Here only the writes have a deadline (watchWrite).
    beast::get_lowest_layer(client_).expires_never();
    beast::get_lowest_layer(link_).expires_never();
    applyKeepAlive(beast::get_lowest_layer(link_).socket());  // best effort
    // asio::buffer only refers to the bytes, so the request has to stay in a member until
    // onRequestSent.
    request_ = std::move(request);
    watchWrite(linkWriteDeadline_);
    asio::async_write(link_, asio::buffer(request_),
                      beast::bind_front_handler(&ClusterSplice::onRequestSent, shared_from_this()));
}

void ClusterSplice::onRequestSent(const boost::system::error_code& error, std::size_t) {
    linkWriteDeadline_.cancel();
    request_ = {};
    if (error) {
        closeBoth();
        return;
    }
    // Reading the client any earlier could start a second async_write on the link while the
    // request is still being written, and writes on one stream must not overlap.
    readClient();
    readLink();
}

void ClusterSplice::readClient() {
    if (!toLink_) {
        toLink_ = std::make_unique<Chunk>();
    }
    client_.async_read_some(
        asio::buffer(*toLink_),
        beast::bind_front_handler(&ClusterSplice::onClientRead, shared_from_this()));
}

void ClusterSplice::onClientRead(const boost::system::error_code& error, std::size_t bytes) {
    // An end of stream arrives as an error too. Only this way stops: what the link still sends
    // goes on to the client until the link ends or the linger timer fires.
    if (error) {
        clientEnded_ = true;
        endSending(link_);
        if (linkEnded_) {
            closeBoth();
        } else {
            startLinger();
        }
        return;
    }
    watchWrite(linkWriteDeadline_);
    asio::async_write(link_, asio::buffer(toLink_->data(), bytes),
                      beast::bind_front_handler(&ClusterSplice::onLinkWritten, shared_from_this()));
}

void ClusterSplice::onLinkWritten(const boost::system::error_code& error, std::size_t) {
    linkWriteDeadline_.cancel();
    if (error) {
        closeBoth();
        return;
    }
    readClient();
}

void ClusterSplice::readLink() {
    if (!toClient_) {
        toClient_ = std::make_unique<Chunk>();
    }
    link_.async_read_some(
        asio::buffer(*toClient_),
        beast::bind_front_handler(&ClusterSplice::onLinkRead, shared_from_this()));
}

void ClusterSplice::onLinkRead(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        linkEnded_ = true;
        if (clientEnded_) {
            closeBoth();
            return;
        }
        startLinger();
        endSending(client_);
        return;
    }
    watchWrite(clientWriteDeadline_);
    asio::async_write(
        client_, asio::buffer(toClient_->data(), bytes),
        beast::bind_front_handler(&ClusterSplice::onClientWritten, shared_from_this()));
}

void ClusterSplice::onClientWritten(const boost::system::error_code& error, std::size_t) {
    clientWriteDeadline_.cancel();
    if (error) {
        closeBoth();
        return;
    }
    readLink();
}

void ClusterSplice::watchWrite(asio::steady_timer& deadline) {
    // The deadline is for the whole write, not for progress: with a time-out of 10 s, a peer that
    // took 16,000 of 16,384 bytes in that time is dropped.
    deadline.expires_after(writeTimeout_);
    deadline.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        // Cancelling the timer completes the wait with an error, which must not close anything.
        if (!error) {
            self->closeBoth();
        }
    });
}

void ClusterSplice::endSending(ByteStream& stream) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream).socket().shutdown(tcp::socket::shutdown_send, ignored);
}

void ClusterSplice::startLinger() {
    lingerTimer_.expires_after(lingerTimeout_);
    lingerTimer_.async_wait([self = shared_from_this()](const boost::system::error_code& error) {
        if (!error) {
            self->closeBoth();
        }
    });
}

// May run more than once: closing the sockets ends pending reads and writes with an error, and
// their handlers can lead back here.
void ClusterSplice::closeBoth() {
    lingerTimer_.cancel();
    linkWriteDeadline_.cancel();
    clientWriteDeadline_.cancel();
    beast::get_lowest_layer(client_).close();
    beast::get_lowest_layer(link_).close();
}

}  // namespace kelomar::relay
