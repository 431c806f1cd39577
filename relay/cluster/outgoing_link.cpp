#include "cluster/outgoing_link.h"

#include <algorithm>

#include "cluster/cluster_greeting.h"

namespace kelomar::relay {

void OutgoingLink::open(const asio::any_io_executor& executor, const tcp::endpoint& holder,
                        const ClusterSecret& secret, std::string nodeName, asio::ip::address client,
                        std::chrono::milliseconds timeout, Opened opened) {
    auto link = std::make_shared<OutgoingLink>(executor, secret, std::move(nodeName),
                                               std::move(client), std::move(opened));
    link->timeout_ = timeout;
    // A node that does not even answer the connect is most likely dead: the
    // client is served here soon rather than after the whole time-out.
    link->stream_.expires_after(std::min(timeout, kConnectLimit));
    link->stream_.async_connect(holder,
                                beast::bind_front_handler(&OutgoingLink::onConnected, link));
}

OutgoingLink::OutgoingLink(const asio::any_io_executor& executor, const ClusterSecret& secret,
                           std::string nodeName, asio::ip::address client, Opened opened)
    : stream_(executor),
      secret_(secret),
      nodeName_(std::move(nodeName)),
      client_(std::move(client)),
      opened_(std::move(opened)) {}

void OutgoingLink::onConnected(const boost::system::error_code& error) {
    if (error) {
        fail();
        return;
    }
    stream_.expires_after(timeout_);
    boost::system::error_code ignored;
    stream_.socket().set_option(tcp::no_delay(true), ignored);
    asio::async_read_until(
        stream_, asio::dynamic_buffer(in_, cluster_greeting::kMaxLine), "\r\n",
        beast::bind_front_handler(&OutgoingLink::onChallenge, shared_from_this()));
}

void OutgoingLink::onChallenge(const boost::system::error_code& error, std::size_t bytes) {
    // The other node says nothing more before it has the answer.
    const std::optional<std::string> challenge =
        error || bytes != in_.size() ? std::nullopt : cluster_greeting::readChallenge(in_);
    if (!challenge) {
        fail();
        return;
    }
    out_ = cluster_greeting::answerLine(secret_, *challenge, nodeName_, client_);
    asio::async_write(stream_, asio::buffer(out_),
                      beast::bind_front_handler(&OutgoingLink::onAnswered, shared_from_this()));
}

void OutgoingLink::onAnswered(const boost::system::error_code& error, std::size_t) {
    if (error) {
        fail();
        return;
    }
    stream_.expires_never();
    std::exchange(opened_, nullptr)(std::move(stream_));
}

void OutgoingLink::fail() {
    std::exchange(opened_, nullptr)(std::nullopt);
}

}  // namespace kelomar::relay
