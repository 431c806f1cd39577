#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pipes/asio.h"

namespace kelomar::relay {

class ClusterSecret;

// The forwarding side of a cluster link: connects to the node that holds a
// host, answers its challenge with the cluster secret (see
// cluster_greeting.h), and hands over the connected stream, ready for the
// client's HTTP request. The connect within kConnectLimit (nodes share a
// network: one that does not answer a connect by then is taken for dead),
// the greeting within `timeout`; no stream when the other node cannot be
// reached or does not greet as a node.
//
// Threading: `executor` (serial). Lifetime: kept by its pending operations;
// the secret must outlive it.
class OutgoingLink : public std::enable_shared_from_this<OutgoingLink> {
  public:
    using Opened = std::function<void(std::optional<beast::tcp_stream> link)>;

    static void open(const asio::any_io_executor& executor, const tcp::endpoint& holder,
                     const ClusterSecret& secret, std::string nodeName, asio::ip::address client,
                     std::chrono::milliseconds timeout, Opened opened);

    OutgoingLink(const asio::any_io_executor& executor, const ClusterSecret& secret,
                 std::string nodeName, asio::ip::address client, Opened opened);

    static constexpr std::chrono::milliseconds kConnectLimit{1'000};

  private:
    void onConnected(const boost::system::error_code& error);
    void onChallenge(const boost::system::error_code& error, std::size_t bytes);
    void onAnswered(const boost::system::error_code& error, std::size_t bytes);
    void fail();

    beast::tcp_stream stream_;
    const ClusterSecret& secret_;
    std::string nodeName_;
    asio::ip::address client_;
    Opened opened_;
    std::chrono::milliseconds timeout_{};
    std::string in_;
    std::string out_;
};

}  // namespace kelomar::relay
