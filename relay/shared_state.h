#pragma once

#include <boost/intrusive/list.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "connection_slot.h"
#include "log_summary.h"
#include "message_budget.h"
#include "rate_limiter.h"
#include "relay_metrics.h"
#include "relay_options.h"
#include "web_socket_session.h"

namespace kelomar::relay {

class ClientSession;
class ClusterNode;
class HostSession;

// What the relay's connections share: the options, the metrics, the
// connection cap, the per-address limits, the hosts online by id, the
// clients waiting for their host by session id, and every open WebSocket
// session for the shutdown.
//
// Threading: the relay's one thread only. Lifetime: outlives every session
// and slot; sessions register themselves and take themselves out when they
// end, so the tables never hold a dangling pointer.
class SharedState {
  public:
    explicit SharedState(RelayOptions options);

    const RelayOptions& options() const { return options_; }
    RelayMetrics& metrics() { return metrics_; }
    std::string renderMetrics() const;

    LogSummary& logSummary() { return logSummary_; }
    SourceCounter& sources() { return sources_; }
    MessageBudget& messageBudget() { return messageBudget_; }

    // A slot for a new socket; std::nullopt at the connection cap.
    std::optional<ConnectionSlot> takeSlot();
    // A slot on the metrics port, which has a small cap of its own so that a
    // flood on the public port cannot keep the operator from looking.
    std::optional<ConnectionSlot> takeMetricsSlot();

    // Per-address limits: each call pays for one connection.
    bool allowClient(const asio::ip::address& from) { return clients_.allow(from); }
    bool allowRegistration(const asio::ip::address& from) { return registrations_.allow(from); }
    bool allowFailedAuthentication(const asio::ip::address& from) {
        return failedAuthentications_.allow(from);
    }

    // The cluster this relay is a node of; nullptr for a single relay.
    ClusterNode* cluster() const { return cluster_; }
    void attachCluster(ClusterNode* cluster) { cluster_ = cluster; }

    // Makes `host` the control connection of `hostId`, registered with the
    // cluster too; returns the one it replaces here, if any.
    HostSession* registerHost(const std::string& hostId, HostSession& host);
    // Forgets `host` if it is still the control connection of `hostId`, in
    // the cluster too.
    void unregisterHost(const std::string& hostId, const HostSession& host);
    HostSession* findHost(const std::string& hostId) const;

    std::size_t pendingFor(const std::string& hostId) const;
    void addPending(const std::string& sessionId, const std::string& hostId, ClientSession& client);
    // Does nothing when `sessionId` is no longer waiting.
    void removePending(const std::string& sessionId);
    // The client waiting under `sessionId` for `hostId`, no longer waiting;
    // nullptr when there is none (unknown, expired, or another host's).
    ClientSession* takePending(const std::string& sessionId, const std::string& hostId);

    // A number that tells sessions apart in the log without giving their id away.
    std::uint64_t nextSessionNumber() { return ++sessionNumbers_; }

    // Every WebSocket session registers itself while open.
    void track(WebSocketSession& session) { sessions_.push_back(session); }
    void untrack(WebSocketSession& session);

    bool stopping() const { return stopping_; }
    // Closes every WebSocket session with 1001 (going away); `drained` runs
    // once none is left, maybe at once.
    void stop(std::function<void()> drained);

  private:
    struct Pending {
        std::string hostId;
        ClientSession* client;
    };

    using SessionList =
        boost::intrusive::list<WebSocketSession, boost::intrusive::constant_time_size<false>>;

    RelayOptions options_;
    RelayMetrics metrics_;
    LogSummary logSummary_;
    MessageBudget messageBudget_;
    std::size_t slots_ = 0;
    std::size_t metricsSlots_ = 0;
    SourceCounter sources_;
    RateLimiter clients_;
    RateLimiter registrations_;
    RateLimiter failedAuthentications_;
    std::unordered_map<std::string, HostSession*> hosts_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_map<std::string, std::size_t> pendingByHost_;
    std::uint64_t sessionNumbers_ = 0;
    ClusterNode* cluster_ = nullptr;
    SessionList sessions_;
    bool stopping_ = false;
    std::function<void()> drained_;
};

}  // namespace kelomar::relay
