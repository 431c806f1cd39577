// SPDX-License-Identifier: Apache-2.0
#include "cluster/incoming_link.h"

#include <algorithm>

#include "cluster/cluster_greeting.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_tls.h"
#include "event_log.h"
#include "http_session.h"
#include "pipes/tcp_options.h"
#include "shared_state.h"

namespace kelomar::relay {

// Takes an accepted socket through the TLS handshake and one greeting line, then either records a
// departure or hands the stream to an HttpSession. Each step is started by the handler before it
// and keeps the object alive, so a path that starts nothing more releases the link and its socket.
// The peer's address is read here, while the socket is at hand, for refuse() to log; if that fails
// it stays the unspecified address.
IncomingLink::IncomingLink(tcp::socket socket, ConnectionSlot greetingSlot, ClusterNode& node,
                           SharedState& state)
    : stream_(beast::tcp_stream(std::move(socket)), node.tls().server()),
      greetingSlot_(std::move(greetingSlot)),
      node_(node),
      state_(state),
      number_(node.departures().nextLink()) {
    boost::system::error_code error;
    peer_ = beast::get_lowest_layer(stream_).socket().remote_endpoint(error).address();
}

void IncomingLink::run() {
    // Onto the connection's own strand, from the listener's.
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&IncomingLink::onRun, shared_from_this()));
}

void IncomingLink::onRun() {
    beast::tcp_stream& transport = beast::get_lowest_layer(stream_);
    // A node that vanished (power, network) is noticed even while nothing
    // is being sent. Best effort.
    applyKeepAlive(transport.socket());
    // One deadline spans both handshake and greeting, as it is not set again here. An
    // upgradeTimeout of 5 s gives 2 s; one of 500 ms gives 500 ms.
    transport.expires_after(std::min(kGreetingLimit, state_.options().upgradeTimeout));
    stream_.async_handshake(
        asio::ssl::stream_base::server,
        beast::bind_front_handler(&IncomingLink::onHandshake, shared_from_this()));
}

void IncomingLink::onHandshake(const boost::system::error_code& error) {
    if (error || !ClusterTls::proven(stream_.tls()->native_handle())) {
        refuse("dropped a cluster link that did not authenticate");
        return;
    }
    // Fails if the buffer reaches kMaxLine without a line end. It may also read past the line, and
    // the surplus stays in in_.
    asio::async_read_until(
        stream_, asio::dynamic_buffer(in_, cluster_greeting::kMaxLine), "\r\n",
        beast::bind_front_handler(&IncomingLink::onIntroduction, shared_from_this()));
}

void IncomingLink::onIntroduction(const boost::system::error_code& error, std::size_t bytes) {
    // After a failed read the parsers get an empty line, not the partial one in in_.
    const std::string_view line =
        error ? std::string_view() : std::string_view(in_).substr(0, bytes);
    if (const std::optional<std::string> node = cluster_greeting::readDeparture(line)) {
        // Stored before closeDeparted() runs, so that forwarders from this node's earlier links
        // already report it gone.
        node_.departures().depart(*node, number_);
        const std::size_t closed = state_.closeDeparted();
        logEvent("cluster node " + *node + " is stopping: closing the " + std::to_string(closed) +
                 (closed == 1 ? " connection" : " connections") + " it forwarded here");
        return;  // which closes the link, as the other node waits for
    }
    const std::optional<cluster_greeting::Introduction> introduction =
        cluster_greeting::readIntroduction(line);
    if (!introduction) {
        refuse("dropped a cluster link that did not introduce itself");
        return;
    }
    // Without a free slot the link is dropped by returning, and counted as a refused connection,
    // not a refused link.
    std::optional<ConnectionSlot> slot = state_.takeSlot();
    if (!slot) {
        state_.metrics().refused();
        return;
    }
    node_.metrics().received();
    // Bytes read beyond the line belong to the request: with 300 read and a line of 40, the other
    // 260 must be passed on or the request loses its start. The view points into in_, which this
    // link owns.
    std::make_shared<HttpSession>(std::move(stream_), std::move(*slot), PortRole::cluster, state_,
                                  ClientAddress(state_, introduction->client))
        ->runForwarded(node_.departures().forwarder(introduction->nodeName, number_),
                       std::string_view(in_).substr(bytes));
}

// Only counts and logs; the link closes because the callers return without starting another
// operation.
void IncomingLink::refuse(const std::string& what) {
    node_.metrics().linkRefused();
    state_.logSummary().note(what, "from " + peer_.to_string());
}

}  // namespace kelomar::relay
