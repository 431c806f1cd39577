// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <boost/intrusive/list.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "connection_slot.h"
#include "log_summary.h"
#include "message_budget.h"
#include "rate_limiter.h"
#include "relay_metrics.h"
#include "relay_options.h"
#include "viewer_page.h"
#include "web_socket_session.h"

namespace kelomar::relay {

class ClientSession;
class ClusterNode;
class HostSession;

// What the relay's connections share: the options, the viewer page, the
// metrics, the connection cap, the per-address limits, the hosts online by
// id, the clients waiting for their host by session id, and every open
// WebSocket session for the shutdown.
//
// Threading: any thread. The tables and the rate limits are guarded by one
// mutex, held only inside these calls and never while a session is called or
// destroyed; the counters are atomics; the log summary, the source counter
// and the message budget guard themselves. The tables hold sessions weakly
// and hand them out as shared_ptr: a session found here is called through
// its own public, strand-posting operations.
//
// Lifetime: outlives every session and slot; sessions register themselves
// and take themselves out when they end.
class SharedState {
  public:
    explicit SharedState(RelayOptions options);

    const RelayOptions& options() const { return options_; }
    // The browser viewer page built into the relay; nullptr with --no-viewer.
    const ViewerPage* viewer() const { return viewer_ ? &*viewer_ : nullptr; }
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
    bool allowClient(const asio::ip::address& from);
    bool allowRegistration(const asio::ip::address& from);
    bool allowFailedAuthentication(const asio::ip::address& from);

    // The cluster this relay is a node of; nullptr for a single relay. Set
    // once, before the relay's threads start, and kept until they have ended.
    ClusterNode* cluster() const { return cluster_; }
    void attachCluster(ClusterNode* cluster) { cluster_ = cluster; }

    // Makes `host` the control connection of `hostId`, registered with the
    // cluster too; returns the one it replaces here, if any is still alive.
    // `registered` runs, on another strand, once the cluster has the
    // registration (see ClusterRegistry::hostOnline), or at once on a
    // single relay.
    std::shared_ptr<HostSession> registerHost(const std::string& hostId,
                                              const std::shared_ptr<HostSession>& host,
                                              std::function<void()> registered);
    // Forgets `host` if it is still the control connection of `hostId`, in
    // the cluster too (also from `host`'s destructor).
    void unregisterHost(const std::string& hostId, const HostSession& host);
    std::shared_ptr<HostSession> findHost(const std::string& hostId) const;

    // Enters `client` as waiting under `sessionId` for `hostId`; false, and
    // nothing entered, when as many clients wait for `hostId` as may.
    bool addPending(const std::string& sessionId, const std::string& hostId,
                    const std::shared_ptr<ClientSession>& client);
    // Takes `sessionId` out of the waiting clients; false when it was no
    // longer there (joined, refused, or never entered).
    bool removePending(const std::string& sessionId);
    // The client waiting under `sessionId` for `hostId`, no longer waiting;
    // nullptr when there is none (unknown, expired, or another host's).
    std::shared_ptr<ClientSession> takePending(const std::string& sessionId,
                                               const std::string& hostId);

    // A number that tells sessions apart in the log without giving their id away.
    std::uint64_t nextSessionNumber() { return sessionNumbers_.fetch_add(1) + 1; }

    // Numbers the links on the cluster port as they are accepted, so that a
    // node's departure reaches what it forwarded before, and not what the
    // same node forwards once back after a restart.
    std::uint64_t nextLinkNumber() { return linkNumbers_.fetch_add(1) + 1; }
    // The node `node` said on link `link` that it is stopping: closes with
    // 1001 every session it forwarded here on an earlier link, open now or
    // opening later; returns how many were open.
    std::size_t nodeDeparted(const std::string& node, std::uint64_t link);

    // Every WebSocket session lists itself while open; track() is false when
    // the relay is stopping, or the node that forwarded the session is, and
    // the session should go away at once.
    bool track(WebSocketSession& session);
    void untrack(WebSocketSession& session);

    bool stopping() const;
    // Closes every WebSocket session with 1001 (going away); `drained` runs
    // once none is left, maybe at once, on whichever thread lets go of the
    // last one.
    void stop(std::function<void()> drained);

  private:
    struct Pending {
        std::string hostId;
        std::weak_ptr<ClientSession> client;
    };

    using SessionList =
        boost::intrusive::list<WebSocketSession, boost::intrusive::constant_time_size<false>>;

    // Takes `found` out of the waiting clients; the mutex is held.
    void erasePending(std::unordered_map<std::string, Pending>::iterator found);
    // Whether the node that forwarded `session` has departed since; the mutex
    // is held.
    bool forwarderDeparted(const WebSocketSession& session) const;

    const RelayOptions options_;
    const std::optional<ViewerPage> viewer_;
    RelayMetrics metrics_;
    LogSummary logSummary_;
    MessageBudget messageBudget_;
    std::atomic<std::size_t> slots_ = 0;
    std::atomic<std::size_t> metricsSlots_ = 0;
    SourceCounter sources_;
    std::atomic<std::uint64_t> sessionNumbers_ = 0;
    std::atomic<std::uint64_t> linkNumbers_ = 0;
    ClusterNode* cluster_ = nullptr;  // set before the threads start

    mutable std::mutex mutex_;  // guards everything below
    RateLimiter clients_;
    RateLimiter registrations_;
    RateLimiter failedAuthentications_;
    std::unordered_map<std::string, std::weak_ptr<HostSession>> hosts_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_map<std::string, std::size_t> pendingByHost_;
    SessionList sessions_;
    // The latest departure of each node that has stopped, as a link number:
    // links numbered below it came before.
    std::unordered_map<std::string, std::uint64_t> departures_;
    bool stopping_ = false;
    std::function<void()> drained_;
};

}  // namespace kelomar::relay
