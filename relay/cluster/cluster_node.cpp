#include "cluster/cluster_node.h"

#include <sstream>

#include "cluster/cluster_registry.h"
#include "event_log.h"
#include "host_session.h"
#include "listener.h"
#include "shared_state.h"

namespace kelomar::relay {

ClusterNode::ClusterNode(asio::io_context& context, SharedState& state, ClusterOptions options,
                         const ClusterSecret& secret)
    : options_(std::move(options)),
      tls_(secret),
      state_(state),
      listener_(
          std::make_shared<Listener>(context, options_.listen, PortRole::cluster, state, nullptr)) {
    registry_ = std::make_shared<ClusterRegistry>(
        // A strand of its own: the registry is serial wherever the relay runs.
        asio::make_strand(context.get_executor()), options_, listener_->localEndpoint(), metrics_,
        [&state](const std::string& hostId) {
            if (const auto host = state.findHost(hostId)) {
                host->takenElsewhere();
            }
        });
    state_.attachCluster(this);
}

ClusterNode::~ClusterNode() {
    state_.attachCluster(nullptr);
    // The relay's context has stopped running; what the registry still has
    // pending there is destroyed with it, and must not find Redis open.
    registry_->abandon();
}

tcp::endpoint ClusterNode::localEndpoint() const {
    return listener_->localEndpoint();
}

std::optional<ConnectionSlot> ClusterNode::takeGreetingSlot(const asio::ip::address& from) {
    std::optional<ConnectionSlot> slot = ConnectionSlot::take(greetings_, kGreetings);
    if (slot && !slot->countSource(greetingSources_, from)) {
        slot.reset();
    }
    return slot;
}

void ClusterNode::run() {
    std::ostringstream where;
    where << listener_->localEndpoint();
    logEvent("cluster node " + options_.nodeName + " accepting forwarded connections on " +
             where.str());
    listener_->run();
    registry_->start();
}

void ClusterNode::stop(std::function<void()> done) {
    listener_->stop();
    registry_->stop(std::move(done));
}

}  // namespace kelomar::relay
