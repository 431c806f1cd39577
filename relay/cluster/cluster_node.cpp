// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_node.h"

#include <atomic>
#include <sstream>

#include "cluster/cluster_greeting.h"
#include "cluster/cluster_registry.h"
#include "cluster/incoming_link.h"
#include "cluster/outgoing_link.h"
#include "event_log.h"
#include "host_session.h"
#include "listener.h"
#include "shared_state.h"

namespace kelomar::relay {

// Binds the cluster port, joins it to the registry and the relay's shared state, and takes it all
// down again. The order of construction matters: the listener binds first, as the registry is
// given the endpoint it really got, and the directory is attached last, as its calls go straight
// to registry_. After run(), accepted sockets become IncomingLinks while there are greeting slots.
// stop() ends registrations and forwarded connections while the context still runs; release()
// drops the rest once it no longer does.
ClusterNode::ClusterNode(asio::io_context& context, SharedState& state, ClusterOptions options,
                         const ClusterSecret& secret)
    : options_(std::move(options)),
      tls_(secret),
      refusals_(metrics_, state.logSummary()),
      context_(context),
      state_(state),
      directory_(*this, state),
      listener_(std::make_shared<Listener>(
          context, options_.listen, state,
          [this](tcp::socket socket) { acceptLink(std::move(socket)); })) {
    registry_ = std::make_shared<ClusterRegistry>(
        // A strand of its own: the registry is serial wherever the relay runs.
        asio::make_strand(context.get_executor()), options_, listener_->localEndpoint(), metrics_,
        [&state](const std::string& hostId) {
            // The host's session may have gone by the time the registry reports the loss; then
            // there is nothing to close.
            if (const auto host = state.findHost(hostId)) {
                host->takenElsewhere();
            }
        });
    state_.attachDirectory(directory_, [this] { return metrics_.render(); });
}

ClusterNode::~ClusterNode() = default;

void ClusterNode::release() {
    // Detached first, as the directory's calls use registry_, which is null a few lines further
    // down.
    state_.detachDirectory();
    // What the registry still has pending in the context is destroyed with
    // it, and must not find Redis open.
    registry_->abandon();
    registry_.reset();
    listener_.reset();
    forwarded_.abandon();
}

tcp::endpoint ClusterNode::localEndpoint() const {
    return listener_->localEndpoint();
}

void ClusterNode::acceptLink(tcp::socket socket) {
    boost::system::error_code unknown;
    // If the peer has already gone, this yields the unspecified address instead of throwing, so
    // such sockets are counted together as one source.
    const asio::ip::address peer = socket.remote_endpoint(unknown).address();
    std::optional<ConnectionSlot> slot = ConnectionSlot::take(greetings_, kGreetings);
    if (!slot || !slot->countSource(greetingSources_, peer)) {
        state_.metrics().refused();
        return;
    }
    std::make_shared<IncomingLink>(std::move(socket), std::move(*slot), *this, state_)->run();
}

void ClusterNode::run() {
    std::ostringstream where;
    where << listener_->localEndpoint();
    logEvent("cluster node " + options_.nodeName + " accepting forwarded connections on " +
             where.str());
    // Accepting starts before the registry does, so a node that reads a registration made here
    // finds the port being served.
    listener_->run();
    registry_->start();
}

void ClusterNode::stop(std::function<void()> done) {
    listener_->stop();
    // The two may finish on different threads at once.
    auto remaining = std::make_shared<std::atomic<int>>(2);
    auto finished = [remaining, done = std::make_shared<std::function<void()>>(std::move(done))] {
        // fetch_sub returns the count before the subtraction: the first to finish sees 2 and
        // leaves, the second sees 1 and runs done. As the count starts at 2, a registry that
        // finishes before forwarded_.stop() is even called cannot end the stop early.
        if (remaining->fetch_sub(1) == 1) {
            (*done)();
        }
    };
    registry_->stop(finished);
    const std::vector<tcp::endpoint> holders = forwarded_.stop(finished);
    if (!holders.empty()) {
        logEvent("asking " + std::to_string(holders.size()) +
                 (holders.size() == 1 ? " node" : " nodes") +
                 " to close the connections forwarded to them");
    }
    for (const tcp::endpoint& holder : holders) {
        sendDeparture(holder);
    }
}

void ClusterNode::sendDeparture(const tcp::endpoint& holder) {
    const std::chrono::milliseconds limit = state_.options().upgradeTimeout;
    // A node that cannot be told leaves its connections to the shutdown
    // time-out.
    OutgoingLink::open(asio::make_strand(context_), holder, tls_.client(),
                       cluster_greeting::departureLine(name()), limit,
                       [this, holder, limit](std::variant<OutgoingLink::Stream, LinkError> link) {
                           if (const auto* error = std::get_if<LinkError>(&link)) {
                               if (error->kind == LinkError::Kind::unauthenticated) {
                                   refusals_.refused(holder, *error);
                               }
                               return;
                           }
                           // Kept open until the other node has read the line and closes it:
                           // closing first could reset the connection before the line is read.
                           auto stream = std::make_shared<OutgoingLink::Stream>(
                               std::move(std::get<OutgoingLink::Stream>(link)));
                           beast::get_lowest_layer(*stream).expires_after(limit);
                           auto byte = std::make_shared<char>();
                           // The read's handler keeps the stream alive, so a byte, the end of the
                           // stream or the time-out lets go of it alike, and its destruction
                           // closes the link.
                           stream->async_read_some(
                               asio::buffer(byte.get(), 1),
                               [stream, byte](const boost::system::error_code&, std::size_t) {});
                       });
}

}  // namespace kelomar::relay
