// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "pipes/asio.h"
#include "pipes/byte_stream.h"

namespace kelomar::relay {

// Why a cluster link could not be opened.
struct LinkError {
    enum class Kind {
        unreachable,      // no connection, or it ended or timed out before the handshake did
        unauthenticated,  // the other end did not prove it holds the cluster secret
    };
    Kind kind;
    std::string detail;  // what TLS said, if anything

    // For the log: "it did not answer", "it did not prove ... (detail)".
    std::string description() const;
};

// The forwarding side of a cluster link: connects to the node that holds a
// host, makes the TLS handshake that authenticates both nodes (ClusterTls),
// introduces itself and the client (see cluster_greeting.h), and hands over
// the stream, ready for the client's HTTP request. The connect within
// kConnectLimit (nodes share a network: one that does not answer a connect
// by then is taken for dead), the handshake within `timeout`; a LinkError
// instead when the other node cannot be reached or does not prove it holds
// the cluster secret, and then not a byte was written to it.
//
// Threading: `executor` (serial). Lifetime: kept by its pending operations;
// the TLS context must outlive it.
class OutgoingLink : public std::enable_shared_from_this<OutgoingLink> {
  public:
    // Under TLS (tls() is never null).
    using Stream = ByteStream;
    using Opened = std::function<void(std::variant<Stream, LinkError> link)>;

    static void open(const asio::any_io_executor& executor, const tcp::endpoint& holder,
                     asio::ssl::context& tls, std::string introduction,
                     std::chrono::milliseconds timeout, Opened opened);

    OutgoingLink(const asio::any_io_executor& executor, asio::ssl::context& tls,
                 std::string introduction, Opened opened);

    static constexpr std::chrono::milliseconds kConnectLimit{1'000};

  private:
    void onConnected(const boost::system::error_code& error);
    void onHandshake(const boost::system::error_code& error);
    void onIntroduced(const boost::system::error_code& error, std::size_t bytes);
    void fail(LinkError error);

    Stream stream_;
    std::string introduction_;
    Opened opened_;
    std::chrono::milliseconds timeout_{};
};

}  // namespace kelomar::relay
