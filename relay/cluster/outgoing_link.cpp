// SPDX-License-Identifier: Apache-2.0
#include "cluster/outgoing_link.h"

#include <algorithm>

#include "cluster/cluster_tls.h"

namespace kelomar::relay {

// Opens one link to another node as a chain of asynchronous steps: connect, TLS handshake, proof
// that the handshake used the key, the introduction's write, and the handover of the stream. Each
// handler starts the next step, so at most one operation is pending, and its handler holds the
// shared_ptr that keeps the link alive. The chain ends in a single call of opened_, with either
// the stream or a LinkError.
std::string LinkError::description() const {
    if (kind == Kind::unreachable) {
        return "it did not answer";
    }
    return "it did not prove it holds the cluster secret" +
           (detail.empty() ? std::string() : " (" + detail + ")");
}

void OutgoingLink::open(const asio::any_io_executor& executor, const tcp::endpoint& holder,
                        asio::ssl::context& tls, std::string introduction,
                        std::chrono::milliseconds timeout, Opened opened) {
    auto link =
        std::make_shared<OutgoingLink>(executor, tls, std::move(introduction), std::move(opened));
    link->timeout_ = timeout;
    // A node that does not even answer the connect is most likely dead: the
    // client is served here soon rather than after the whole time-out.
    beast::tcp_stream& transport = beast::get_lowest_layer(link->stream_);
    // The shorter limit holds: with a `timeout` of 5 s the connect still gets 1 s, with 400 ms it
    // gets 400 ms.
    transport.expires_after(std::min(timeout, kConnectLimit));
    transport.async_connect(holder, beast::bind_front_handler(&OutgoingLink::onConnected, link));
}

OutgoingLink::OutgoingLink(const asio::any_io_executor& executor, asio::ssl::context& tls,
                           std::string introduction, Opened opened)
    : stream_(beast::tcp_stream(executor), tls),
      introduction_(std::move(introduction)),
      opened_(std::move(opened)) {}

void OutgoingLink::onConnected(const boost::system::error_code& error) {
    if (error) {
        fail({LinkError::Kind::unreachable, {}});
        return;
    }
    beast::tcp_stream& transport = beast::get_lowest_layer(stream_);
    // Replaces the connect's deadline. It is not renewed after the handshake, so the
    // introduction's write must fit in the same `timeout`.
    transport.expires_after(timeout_);
    boost::system::error_code ignored;
    transport.socket().set_option(tcp::no_delay(true), ignored);
    stream_.async_handshake(
        asio::ssl::stream_base::client,
        beast::bind_front_handler(&OutgoingLink::onHandshake, shared_from_this()));
}

void OutgoingLink::onHandshake(const boost::system::error_code& error) {
    // TLS refused the other end (a certificate, another key, not TLS at
    // all); anything else is a connection that broke or went silent.
    if (error.category() == asio::error::get_ssl_category()) {
        fail({LinkError::Kind::unauthenticated, error.message()});
        return;
    }
    if (error) {
        fail({LinkError::Kind::unreachable, {}});
        return;
    }
    // A handshake without error is not enough: the introduction goes out only past this check.
    if (!ClusterTls::proven(stream_.tls()->native_handle())) {
        fail({LinkError::Kind::unauthenticated, "the handshake did not use the key"});
        return;
    }
    asio::async_write(stream_, asio::buffer(introduction_),
                      beast::bind_front_handler(&OutgoingLink::onIntroduced, shared_from_this()));
}

void OutgoingLink::onIntroduced(const boost::system::error_code& error, std::size_t) {
    if (error) {
        fail({LinkError::Kind::unreachable, {}});
        return;
    }
    // Otherwise the deadline set in onConnected would still apply to the new owner's reads and
    // writes.
    beast::get_lowest_layer(stream_).expires_never();
    std::exchange(opened_, nullptr)(std::move(stream_));
}

void OutgoingLink::fail(LinkError error) {
    std::exchange(opened_, nullptr)(std::move(error));
}

}  // namespace kelomar::relay
