#pragma once

#include <memory>
#include <optional>
#include <string>

#include "connection_slot.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class SharedState;

// A connection on the cluster port, from another node that forwards a
// client's or a host's connection here: it sends a challenge and reads the
// answer (see cluster_greeting.h) within the upgrade time-out. A node that
// knows the cluster secret gets its request served as if the client had
// come here, from the client's address the answer names (the limits count
// it); anything else is dropped, counted and noted in the log summary.
//
// Threading: run() from any thread; everything else on the strand of its
// socket, which the HttpSession it becomes keeps. Lifetime: kept by
// its pending operations; the SharedState, with its cluster node, must
// outlive it.
class IncomingLink : public std::enable_shared_from_this<IncomingLink> {
  public:
    IncomingLink(tcp::socket socket, ConnectionSlot slot, SharedState& state);

    void run();

  private:
    void onRun();
    void onChallengeSent(const boost::system::error_code& error, std::size_t bytes);
    void onAnswer(const boost::system::error_code& error, std::size_t bytes);
    void refuse();

    beast::tcp_stream stream_;
    std::optional<ConnectionSlot> slot_;  // handed to the HTTP session
    SharedState& state_;
    asio::ip::address peer_;
    std::string challenge_;
    std::string out_;
    std::string in_;
};

}  // namespace kelomar::relay
