// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <memory>
#include <string>

#include "cluster/forwarded_connections.h"
#include "cluster/outgoing_link.h"
#include "connection_slot.h"
#include "pipes/byte_stream.h"

namespace kelomar::relay {

// A client's or host's connection forwarded whole to the node that holds
// its host: the bytes of its request go first, then bytes are copied both
// ways unchanged over the link's TLS (the other node speaks WebSocket with
// the client, so every close code and limit is its own). One read in flight per way, the next only
// once the last is written: a slow reader slows the writer, and one that
// takes no chunk within `writeTimeout` is dropped, so that a client that stops
// reading cannot hold the link for ever. When one side ends, the other's TCP
// is shut down for sending (not TLS: a TLS shutdown cannot run beside the
// read still pending on that side, and the WebSocket close has been
// relayed by then); when both have ended, when the other has not ended
// `lingerTimeout` later, or on any error, both are closed. The link is kept alive
// by TCP: a node that vanishes is noticed. A chunk of kChunk bytes per way,
// allocated at its first read.
//
// Threading: the sockets' executor. Lifetime: kept by its pending
// operations; holds the client's connection slot and its place among the
// node's forwarded connections until it ends.
class ClusterSplice : public std::enable_shared_from_this<ClusterSplice> {
  public:
    ClusterSplice(ByteStream client, OutgoingLink::Stream link, ConnectionSlot slot,
                  ForwardedConnections::Ticket ticket, std::chrono::milliseconds writeTimeout,
                  std::chrono::milliseconds lingerTimeout);

    // Writes `request` to the link, then copies both ways.
    void start(std::string request);

  private:
    static constexpr std::size_t kChunk = 16 * 1024;
    using Chunk = std::array<char, kChunk>;

    void onRequestSent(const boost::system::error_code& error, std::size_t bytes);
    void readClient();
    void onClientRead(const boost::system::error_code& error, std::size_t bytes);
    void onLinkWritten(const boost::system::error_code& error, std::size_t bytes);
    void readLink();
    void onLinkRead(const boost::system::error_code& error, std::size_t bytes);
    void onClientWritten(const boost::system::error_code& error, std::size_t bytes);
    // One side has ended: the other gets `lingerTimeout_` to end too.
    void startLinger();
    // Shuts `stream`'s TCP down for sending.
    static void endSending(ByteStream& stream);
    // A write to a peer must be taken within `writeTimeout_`.
    void watchWrite(asio::steady_timer& deadline);
    void closeBoth();

    ByteStream client_;
    OutgoingLink::Stream link_;
    ConnectionSlot slot_;
    ForwardedConnections::Ticket ticket_;
    std::chrono::milliseconds writeTimeout_;
    std::chrono::milliseconds lingerTimeout_;
    asio::steady_timer lingerTimer_;
    asio::steady_timer linkWriteDeadline_;
    asio::steady_timer clientWriteDeadline_;
    std::string request_;
    std::unique_ptr<Chunk> toLink_;
    std::unique_ptr<Chunk> toClient_;
    bool clientEnded_ = false;
    bool linkEnded_ = false;
};

}  // namespace kelomar::relay
