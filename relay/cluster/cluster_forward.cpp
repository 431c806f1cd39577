// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_forward.h"

#include <sstream>

#include "cluster/cluster_greeting.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_registry.h"
#include "cluster/cluster_splice.h"
#include "shared_state.h"

namespace kelomar::relay {

// Tries to pass a connection on to the node that holds its host, and serves it on this node when
// that cannot be done. Control runs from start through the registry lookup to onLocated, then
// through OutgoingLink::open to onLinked; the callbacks hold shared pointers that keep the object
// alive in between. Each path ends by moving handover_ out once, either through serveHere or into
// the splice.
void ClusterForward::start(ClusterNode& node, SharedState& state, Handover handover,
                           HostDirectory::ServeHere serveHere) {
    // Read before the move below, after which `handover` can no longer be relied on.
    const bool pays = handover.kind == ConnectionKind::client;
    auto forward =
        std::make_shared<ClusterForward>(node, state, std::move(handover), std::move(serveHere));
    // Only client connections are charged here; one over its limit skips the lookup.
    if (pays && !state.allowClient(forward->handover_.client)) {
        forward->serveHere();
        return;
    }
    const asio::any_io_executor strand = forward->handover_.stream.get_executor();
    // The answer is dispatched to the stream's own executor, so onLocated runs there whichever
    // thread the registry calls back on.
    node.registry().lookup(
        forward->handover_.hostId, [forward, strand](std::optional<tcp::endpoint> holder) {
            asio::dispatch(strand, [forward, holder] { forward->onLocated(holder); });
        });
}

ClusterForward::ClusterForward(ClusterNode& node, SharedState& state, Handover handover,
                               HostDirectory::ServeHere serveHere)
    : node_(node),
      state_(state),
      handover_(std::move(handover)),
      serveHere_(std::move(serveHere)) {}

void ClusterForward::onLocated(std::optional<tcp::endpoint> holder) {
    if (!holder) {
        serveHere();
        return;
    }
    // The introduction carries the client's address, since the holder would otherwise see only
    // this node as its peer.
    OutgoingLink::open(handover_.stream.get_executor(), *holder, node_.tls().client(),
                       cluster_greeting::introductionLine(node_.name(), handover_.client),
                       state_.options().upgradeTimeout,
                       [self = shared_from_this(),
                        holder = *holder](std::variant<OutgoingLink::Stream, LinkError> link) {
                           self->onLinked(holder, std::move(link));
                       });
}

void ClusterForward::onLinked(const tcp::endpoint& holder,
                              std::variant<OutgoingLink::Stream, LinkError> link) {
    // Taken before the link's result is examined, so a stopping node takes the same way out
    // whether or not the link opened.
    std::optional<ForwardedConnections::Ticket> ticket = node_.forwarded().enter(holder);
    if (!ticket) {
        // This node is stopping: the session it opens here closes with 1001.
        serveHere();
        return;
    }
    if (const auto* error = std::get_if<LinkError>(&link)) {
        // A holder that failed authentication is reported to refusals() and not counted as a
        // failed forward; the client is served here either way.
        if (error->kind == LinkError::Kind::unauthenticated) {
            node_.refusals().refused(holder, *error);
        } else {
            node_.metrics().forwardFailed();
            state_.logSummary().note(
                "served a connection here: the node that holds its host did not answer",
                "from " + handover_.client.to_string());
        }
        serveHere();
        return;
    }
    node_.refusals().proven(holder);
    node_.metrics().forwarded();
    // The request as it came, then whatever followed it; without the token.
    HttpRequest forwarded = handover_.request;
    forwarded.erase(beast::http::field::authorization);
    std::ostringstream request;
    request << forwarded;
    std::string bytes = request.str();
    // These bytes were already read from the client's stream, so the splice would not find them
    // there; they go right behind the request to keep the order.
    bytes += handover_.received;
    // A write to either side may wait as long as a relayed session may be
    // silent: a phone on a slow link is not dropped sooner than on a single
    // relay. Closing takes as long as a close handshake may.
    const RelayOptions& options = state_.options();
    // From here the splice owns the stream, slot and ticket, so serveHere is no longer possible.
    auto splice = std::make_shared<ClusterSplice>(
        std::move(handover_.stream), std::move(std::get<OutgoingLink::Stream>(link)),
        std::move(handover_.slot), std::move(*ticket), options.idleTimeout, options.upgradeTimeout);
    splice->start(std::move(bytes));
}

void ClusterForward::serveHere() {
    // Empties the member before the call, so the callback and whatever it captured are released as
    // soon as it returns.
    std::exchange(serveHere_, nullptr)(std::move(handover_));
}

}  // namespace kelomar::relay
