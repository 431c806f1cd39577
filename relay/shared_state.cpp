// SPDX-License-Identifier: Apache-2.0
#include "shared_state.h"

#include <vector>

#include "client_session.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_registry.h"
#include "host_session.h"

namespace kelomar::relay {
namespace {

constexpr std::size_t kMetricsConnections = 8;

// Whether `a` and `b` point at the same object, even once it is being destroyed.
template <typename A, typename B>
bool sameOwner(const std::weak_ptr<A>& a, const std::weak_ptr<B>& b) {
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

SharedState::SharedState(RelayOptions options)
    : options_(std::move(options)),
      viewer_(options_.viewer ? std::optional<ViewerPage>(viewerFiles()) : std::nullopt),
      messageBudget_(options_.unfinishedBytes),
      sources_(options_.connectionsPerSource),
      clients_(options_.clientsPerMinute),
      registrations_(options_.registrationsPerMinute),
      failedAuthentications_(options_.failedAuthenticationsPerMinute) {}

std::string SharedState::renderMetrics() const {
    std::size_t pending = 0;
    {
        const std::lock_guard lock(mutex_);
        pending = pending_.size();
    }
    std::string text = metrics_.render(pending);
    if (cluster_ != nullptr) {
        text += cluster_->metrics().render();
    }
    return text;
}

std::optional<ConnectionSlot> SharedState::takeSlot() {
    return ConnectionSlot::take(slots_, options_.maxConnections);
}

std::optional<ConnectionSlot> SharedState::takeMetricsSlot() {
    return ConnectionSlot::take(metricsSlots_, kMetricsConnections);
}

bool SharedState::allowClient(const asio::ip::address& from) {
    const std::lock_guard lock(mutex_);
    return clients_.allow(from);
}

bool SharedState::allowRegistration(const asio::ip::address& from) {
    const std::lock_guard lock(mutex_);
    return registrations_.allow(from);
}

bool SharedState::allowFailedAuthentication(const asio::ip::address& from) {
    const std::lock_guard lock(mutex_);
    return failedAuthentications_.allow(from);
}

std::shared_ptr<HostSession> SharedState::registerHost(const std::string& hostId,
                                                       const std::shared_ptr<HostSession>& host,
                                                       std::function<void()> registered) {
    std::shared_ptr<HostSession> older;
    {
        const std::lock_guard lock(mutex_);
        // Told to the cluster under the lock, so that the registry hears of a
        // host's connections going and coming in the order they did.
        if (cluster_ != nullptr) {
            cluster_->registry().hostOnline(hostId, std::exchange(registered, nullptr));
        }
        older = std::exchange(hosts_[hostId], host).lock();
    }
    if (registered) {
        registered();
    }
    return older;
}

void SharedState::unregisterHost(const std::string& hostId, const HostSession& host) {
    const std::lock_guard lock(mutex_);
    const auto found = hosts_.find(hostId);
    if (found != hosts_.end() && sameOwner(found->second, host.weak_from_this())) {
        hosts_.erase(found);
        if (cluster_ != nullptr) {
            cluster_->registry().hostOffline(hostId);
        }
    }
}

std::shared_ptr<HostSession> SharedState::findHost(const std::string& hostId) const {
    const std::lock_guard lock(mutex_);
    const auto found = hosts_.find(hostId);
    return found != hosts_.end() ? found->second.lock() : nullptr;
}

bool SharedState::addPending(const std::string& sessionId, const std::string& hostId,
                             const std::shared_ptr<ClientSession>& client) {
    const std::lock_guard lock(mutex_);
    std::size_t& waiting = pendingByHost_[hostId];
    if (waiting >= options_.pendingPerHost) {
        return false;
    }
    pending_.emplace(sessionId, Pending{hostId, client});
    ++waiting;
    return true;
}

bool SharedState::removePending(const std::string& sessionId) {
    const std::lock_guard lock(mutex_);
    const auto found = pending_.find(sessionId);
    if (found == pending_.end()) {
        return false;
    }
    erasePending(found);
    return true;
}

std::shared_ptr<ClientSession> SharedState::takePending(const std::string& sessionId,
                                                        const std::string& hostId) {
    const std::lock_guard lock(mutex_);
    const auto found = pending_.find(sessionId);
    if (found == pending_.end() || found->second.hostId != hostId) {
        return nullptr;
    }
    std::shared_ptr<ClientSession> client = found->second.client.lock();
    erasePending(found);
    return client;
}

void SharedState::erasePending(std::unordered_map<std::string, Pending>::iterator found) {
    const auto count = pendingByHost_.find(found->second.hostId);
    if (--count->second == 0) {
        pendingByHost_.erase(count);
    }
    pending_.erase(found);
}

bool SharedState::track(WebSocketSession& session) {
    const std::lock_guard lock(mutex_);
    sessions_.push_back(session);
    return !stopping_ && !forwarderDeparted(session);
}

bool SharedState::forwarderDeparted(const WebSocketSession& session) const {
    const std::optional<Forwarder>& forwarder = session.forwarder();
    if (!forwarder) {
        return false;
    }
    const auto found = departures_.find(forwarder->node);
    return found != departures_.end() && forwarder->link < found->second;
}

std::size_t SharedState::nodeDeparted(const std::string& node, std::uint64_t link) {
    std::vector<std::shared_ptr<WebSocketSession>> forwarded;
    {
        const std::lock_guard lock(mutex_);
        departures_[node] = link;
        for (WebSocketSession& session : sessions_) {
            if (forwarderDeparted(session)) {
                if (auto alive = session.weak_from_this().lock()) {
                    forwarded.push_back(std::move(alive));
                }
            }
        }
    }
    // Told outside the lock, as in stop().
    for (const auto& session : forwarded) {
        session->goAway();
    }
    return forwarded.size();
}

void SharedState::untrack(WebSocketSession& session) {
    std::function<void()> drained;
    {
        const std::lock_guard lock(mutex_);
        session.unlink();
        if (stopping_ && sessions_.empty()) {
            drained = std::exchange(drained_, nullptr);
        }
    }
    if (drained) {
        drained();
    }
}

bool SharedState::stopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void SharedState::stop(std::function<void()> drained) {
    // Sessions are told outside the lock: letting go of the last reference
    // to one destroys it, and its destructor untracks it.
    std::vector<std::shared_ptr<WebSocketSession>> open;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (WebSocketSession& session : sessions_) {
            // One whose destructor already waits for the lock is gone.
            if (auto alive = session.weak_from_this().lock()) {
                open.push_back(std::move(alive));
            }
        }
        if (!sessions_.empty()) {
            drained_ = std::move(drained);
            drained = nullptr;
        }
    }
    for (const auto& session : open) {
        session->goAway();
    }
    open.clear();
    if (drained) {
        drained();
    }
}

}  // namespace kelomar::relay
