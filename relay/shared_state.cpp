#include "shared_state.h"

#include "client_session.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_registry.h"
#include "host_session.h"

namespace kelomar::relay {
namespace {

constexpr std::size_t kMetricsConnections = 8;

}  // namespace

SharedState::SharedState(RelayOptions options)
    : options_(std::move(options)),
      messageBudget_(options_.unfinishedBytes),
      sources_(options_.connectionsPerSource),
      clients_(options_.clientsPerMinute),
      registrations_(options_.registrationsPerMinute),
      failedAuthentications_(options_.failedAuthenticationsPerMinute) {}

std::optional<ConnectionSlot> SharedState::takeSlot() {
    if (slots_ >= options_.maxConnections) {
        return std::nullopt;
    }
    ++slots_;
    return ConnectionSlot(slots_);
}

std::optional<ConnectionSlot> SharedState::takeMetricsSlot() {
    if (metricsSlots_ >= kMetricsConnections) {
        return std::nullopt;
    }
    ++metricsSlots_;
    return ConnectionSlot(metricsSlots_);
}

std::string SharedState::renderMetrics() const {
    std::string text = metrics_.render(pending_.size());
    if (cluster_ != nullptr) {
        text += cluster_->metrics().render();
    }
    return text;
}

HostSession* SharedState::registerHost(const std::string& hostId, HostSession& host) {
    if (cluster_ != nullptr) {
        cluster_->registry().hostOnline(hostId);
    }
    HostSession*& entry = hosts_[hostId];
    return std::exchange(entry, &host);
}

void SharedState::unregisterHost(const std::string& hostId, const HostSession& host) {
    const auto found = hosts_.find(hostId);
    if (found != hosts_.end() && found->second == &host) {
        hosts_.erase(found);
        if (cluster_ != nullptr) {
            cluster_->registry().hostOffline(hostId);
        }
    }
}

HostSession* SharedState::findHost(const std::string& hostId) const {
    const auto found = hosts_.find(hostId);
    return found != hosts_.end() ? found->second : nullptr;
}

std::size_t SharedState::pendingFor(const std::string& hostId) const {
    const auto found = pendingByHost_.find(hostId);
    return found != pendingByHost_.end() ? found->second : 0;
}

void SharedState::addPending(const std::string& sessionId, const std::string& hostId,
                             ClientSession& client) {
    pending_.emplace(sessionId, Pending{hostId, &client});
    ++pendingByHost_[hostId];
}

void SharedState::removePending(const std::string& sessionId) {
    const auto found = pending_.find(sessionId);
    if (found == pending_.end()) {
        return;
    }
    const auto count = pendingByHost_.find(found->second.hostId);
    if (--count->second == 0) {
        pendingByHost_.erase(count);
    }
    pending_.erase(found);
}

ClientSession* SharedState::takePending(const std::string& sessionId, const std::string& hostId) {
    const auto found = pending_.find(sessionId);
    if (found == pending_.end() || found->second.hostId != hostId) {
        return nullptr;
    }
    ClientSession* client = found->second.client;
    removePending(sessionId);
    return client;
}

void SharedState::untrack(WebSocketSession& session) {
    session.unlink();
    if (stopping_ && sessions_.empty() && drained_) {
        std::exchange(drained_, nullptr)();
    }
}

void SharedState::stop(std::function<void()> drained) {
    stopping_ = true;
    drained_ = std::move(drained);
    for (WebSocketSession& session : sessions_) {
        session.goAway();
    }
    if (sessions_.empty()) {
        std::exchange(drained_, nullptr)();
    }
}

}  // namespace kelomar::relay
