#include "cluster/outgoing_link.h"

#include <algorithm>

namespace kelomar::relay {

void OutgoingLink::open(const asio::any_io_executor& executor, const tcp::endpoint& holder,
                        asio::ssl::context& tls, std::string introduction,
                        std::chrono::milliseconds timeout, Opened opened) {
    auto link =
        std::make_shared<OutgoingLink>(executor, tls, std::move(introduction), std::move(opened));
    link->timeout_ = timeout;
    // A node that does not even answer the connect is most likely dead: the
    // client is served here soon rather than after the whole time-out.
    beast::tcp_stream& transport = beast::get_lowest_layer(link->stream_);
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
        fail();
        return;
    }
    beast::tcp_stream& transport = beast::get_lowest_layer(stream_);
    transport.expires_after(timeout_);
    boost::system::error_code ignored;
    transport.socket().set_option(tcp::no_delay(true), ignored);
    stream_.async_handshake(
        asio::ssl::stream_base::client,
        beast::bind_front_handler(&OutgoingLink::onHandshake, shared_from_this()));
}

void OutgoingLink::onHandshake(const boost::system::error_code& error) {
    if (error) {
        fail();
        return;
    }
    asio::async_write(stream_, asio::buffer(introduction_),
                      beast::bind_front_handler(&OutgoingLink::onIntroduced, shared_from_this()));
}

void OutgoingLink::onIntroduced(const boost::system::error_code& error, std::size_t) {
    if (error) {
        fail();
        return;
    }
    beast::get_lowest_layer(stream_).expires_never();
    std::exchange(opened_, nullptr)(std::move(stream_));
}

void OutgoingLink::fail() {
    std::exchange(opened_, nullptr)(std::nullopt);
}

}  // namespace kelomar::relay
