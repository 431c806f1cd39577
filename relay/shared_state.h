// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <boost/intrusive/list.hpp>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "connection_slot.h"
#include "host_directory.h"
#include "local_host_directory.h"
#include "log_summary.h"
#include "message_budget.h"
#include "rate_limiter.h"
#include "relay_metrics.h"
#include "relay_options.h"
#include "router.h"
#include "web_socket_session.h"

namespace kelomar::relay {

class ClientSession;
class HostSession;

// What the relay's connections share: the options, the routes (the viewer
// page among them), the metrics, the connection cap, the per-address
// limits, the hosts online by id and the directory that other relays may
// share them through, the clients waiting for their host by session id, and
// every open WebSocket session for the shutdown.
//
// Threading: any thread. The tables and the rate limits are guarded by one
// mutex, held only inside these calls and never while a session or the
// host directory is called, or a session destroyed; the counters are
// atomics; the log summary, the source counter and the message budget guard
// themselves. The tables hold sessions weakly and hand them out as
// shared_ptr: a session found here is called through its own public,
// strand-posting operations.
//
// Lifetime: outlives every session and slot; sessions register themselves
// and take themselves out when they end.
class SharedState {
  public:
    explicit SharedState(RelayOptions options);

    const RelayOptions& options() const { return options_; }
    // What a request asks for, the viewer page built into the relay among it.
    const Router& router() const { return router_; }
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

    // Where hosts are told and sought: a LocalHostDirectory of its own,
    // unless a directory that other relays share is attached, with what it
    // adds to GET /metrics. Both before the relay's threads start or after
    // they have ended; `directory` outlives its attachment.
    HostDirectory& directory() { return *directory_; }
    void attachDirectory(HostDirectory& directory, std::function<std::string()> metrics);
    void detachDirectory();

    // Makes `host` the control connection of `hostId`, in the directory too;
    // returns the one it replaces here, if any is still alive. `registered`
    // runs, maybe on another strand, once the directory has the host (see
    // HostDirectory::hostOnline).
    std::shared_ptr<HostSession> registerHost(const std::string& hostId,
                                              const std::shared_ptr<HostSession>& host,
                                              std::function<void()> registered);
    // Forgets `host` if it is still the control connection of `hostId`, in
    // the directory too (also from `host`'s destructor).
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

    // Closes with 1001 every open session whose forwarder has departed
    // since (Forwarder::departed); returns how many. One that opens later
    // finds its forwarder departed in track().
    std::size_t closeDeparted();

    // Every WebSocket session lists itself while open; track() is false when
    // the relay is stopping, or the relay that forwarded the session has
    // departed, and the session should go away at once.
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

    // A change to the hosts online, for the directory.
    struct Notice {
        std::string hostId;
        bool online;
        std::function<void()> registered;  // online
    };

    // Takes `found` out of the waiting clients; the mutex is held.
    void erasePending(std::unordered_map<std::string, Pending>::iterator found);
    // Tells the directory the notices queued, in order, with `lock` (on the
    // mutex) let go meanwhile; when another thread is at it already, leaves
    // them to it.
    void tellDirectory(std::unique_lock<std::mutex>& lock);

    const RelayOptions options_;
    const Router router_;
    RelayMetrics metrics_;
    LogSummary logSummary_;
    MessageBudget messageBudget_;
    std::atomic<std::size_t> slots_ = 0;
    std::atomic<std::size_t> metricsSlots_ = 0;
    SourceCounter sources_;
    std::atomic<std::uint64_t> sessionNumbers_ = 0;
    LocalHostDirectory localDirectory_;
    HostDirectory* directory_ = &localDirectory_;  // set before the threads start
    std::function<std::string()> directoryMetrics_;

    mutable std::mutex mutex_;  // guards everything below
    RateLimiter clients_;
    RateLimiter registrations_;
    RateLimiter failedAuthentications_;
    std::unordered_map<std::string, std::weak_ptr<HostSession>> hosts_;
    std::unordered_map<std::string, Pending> pending_;
    std::unordered_map<std::string, std::size_t> pendingByHost_;
    SessionList sessions_;
    std::deque<Notice> notices_;  // for the directory, in the order the hosts changed
    bool telling_ = false;        // a thread is telling the directory
    bool stopping_ = false;
    std::function<void()> drained_;
};

}  // namespace kelomar::relay
