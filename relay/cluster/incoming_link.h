// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connection_slot.h"
#include "pipes/asio.h"
#include "pipes/byte_stream.h"

namespace kelomar::relay {

class ClusterNode;
class SharedState;

// A connection on the cluster port, from another node that forwards a
// client's or a host's connection here: the TLS handshake that
// authenticates both nodes (ClusterTls) and the other node's introduction
// (see cluster_greeting.h), within kGreetingLimit (or the upgrade time-out
// if shorter). Until then it holds only a greeting slot, from the cluster
// port's own small cap; once authenticated it takes one of the relay's
// connection slots and its request is served as if the client had come
// here, from the client's address the introduction names (the limits count
// it). A node's departure instead closes with 1001 what that node
// forwarded here (Departures, SharedState::closeDeparted), and then the
// link. Anything else is dropped, counted and noted in the log summary.
//
// Threading: run() from any thread; everything else on the strand of its
// socket, which the HttpSession it becomes keeps. Lifetime: kept by its
// pending operations; the cluster node and the SharedState must outlive it.
class IncomingLink : public std::enable_shared_from_this<IncomingLink> {
  public:
    // Nodes share a network: one that takes longer than this to say who it
    // is, is not a node at work.
    static constexpr std::chrono::milliseconds kGreetingLimit{2'000};

    IncomingLink(tcp::socket socket, ConnectionSlot greetingSlot, ClusterNode& node,
                 SharedState& state);

    void run();

  private:
    void onRun();
    void onHandshake(const boost::system::error_code& error);
    void onIntroduction(const boost::system::error_code& error, std::size_t bytes);
    void refuse(const std::string& what);

    ByteStream stream_;            // under TLS
    ConnectionSlot greetingSlot_;  // given back when this link is handed on
    ClusterNode& node_;
    SharedState& state_;
    // Taken when accepted: a link the other node opened before its
    // departure was accepted before the departure's own link, whatever order
    // the two are read in.
    const std::uint64_t number_;
    asio::ip::address peer_;
    std::string in_;
};

}  // namespace kelomar::relay
