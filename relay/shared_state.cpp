// SPDX-License-Identifier: Apache-2.0
#include "shared_state.h"

#include <vector>

#include "client_session.h"
#include "host_session.h"

namespace kelomar::relay {
namespace {

// Keeps what the relay's connections share: the hosts online, the clients waiting for them, the
// rate limits and the list of open sessions. A client is entered with addPending() and leaves
// through takePending() when its host joins it, or through removePending(). One mutex guards these
// tables, and sessions and completion callbacks are called after it is released, since they may
// come back into this class. Hosts and clients are held weakly, so an entry here does not keep a
// connection alive.
constexpr std::size_t kMetricsConnections = 8;

// Whether `a` and `b` point at the same object, even once it is being destroyed.
template <typename A, typename B>
bool sameOwner(const std::weak_ptr<A>& a, const std::weak_ptr<B>& b) {
    // Compares the control blocks, which outlast the object; lock() would give null for both once
    // destruction has begun.
    return !a.owner_before(b) && !b.owner_before(a);
}

}  // namespace

SharedState::SharedState(RelayOptions options)
    : options_(std::move(options)),
      router_(options_.metricsListen.has_value(), options_.tls(),
              options_.viewer ? std::optional<ViewerPage>(viewerFiles()) : std::nullopt),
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
    if (directoryMetrics_) {
        text += directoryMetrics_();
    }
    return text;
}

std::optional<ConnectionSlot> SharedState::takeSlot() {
    return ConnectionSlot::take(slots_, options_.maxConnections);
}

// Counted apart from the relay's own slots, so a relay at maxConnections can still be asked for
// its metrics.
std::optional<ConnectionSlot> SharedState::takeMetricsSlot() {
    return ConnectionSlot::take(metricsSlots_, kMetricsConnections);
}

// The limiter changes its buckets on a request, and requests come from several threads, hence the
// lock here and in the two methods below.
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

void SharedState::attachDirectory(HostDirectory& directory, std::function<std::string()> metrics) {
    directory_ = &directory;
    directoryMetrics_ = std::move(metrics);
}

void SharedState::detachDirectory() {
    directory_ = &localDirectory_;
    directoryMetrics_ = nullptr;
}

std::shared_ptr<HostSession> SharedState::registerHost(const std::string& hostId,
                                                       const std::shared_ptr<HostSession>& host,
                                                       std::function<void()> registered) {
    std::unique_lock lock(mutex_);
    std::shared_ptr<HostSession> older = std::exchange(hosts_[hostId], host).lock();
    notices_.push_back({hostId, true, std::move(registered)});
    tellDirectory(lock);
    return older;
}

void SharedState::unregisterHost(const std::string& hostId, const HostSession& host) {
    std::unique_lock lock(mutex_);
    const auto found = hosts_.find(hostId);
    if (found != hosts_.end() && sameOwner(found->second, host.weak_from_this())) {
        hosts_.erase(found);
        notices_.push_back({hostId, false, nullptr});
        tellDirectory(lock);
    }
}

void SharedState::tellDirectory(std::unique_lock<std::mutex>& lock) {
    // The directory hears of a host's connections coming and going in the
    // order the table saw them, from one thread at a time, and never under
    // the lock: what it does may take the lock again.
    if (telling_) {
        return;
    }
    telling_ = true;
    while (!notices_.empty()) {
        std::deque<Notice> told = std::exchange(notices_, {});
        lock.unlock();
        for (Notice& notice : told) {
            if (notice.online) {
                directory_->hostOnline(notice.hostId, std::move(notice.registered));
            } else {
                directory_->hostOffline(notice.hostId);
            }
        }
        // Unlocked: a callback may hold the last reference to a session.
        told.clear();
        lock.lock();
    }
    telling_ = false;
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
    // With a limit of 8, the eighth client still gets in and the ninth is refused.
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

// Lookup and removal are one step under the lock, so of a host joining and a client giving up only
// one gets the entry. A wrong host id leaves the client waiting; null can also mean that the
// client is already gone, and its entry is then removed all the same.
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

// Call with mutex_ held. The count is found through the entry's own host id, so the entry has to
// be erased last; a count that reaches zero is dropped, which keeps the map to hosts with clients
// waiting.
void SharedState::erasePending(std::unordered_map<std::string, Pending>::iterator found) {
    const auto count = pendingByHost_.find(found->second.hostId);
    if (--count->second == 0) {
        pendingByHost_.erase(count);
    }
    pending_.erase(found);
}

bool SharedState::track(WebSocketSession& session) {
    {
        const std::lock_guard lock(mutex_);
        sessions_.push_back(session);
        if (stopping_) {
            return false;
        }
    }
    // Asked once listed: a departure from now on finds the session among
    // those to close, one before it is seen here.
    const Forwarder* forwarder = session.forwarder();
    return forwarder == nullptr || !forwarder->departed();
}

std::size_t SharedState::closeDeparted() {
    std::vector<std::shared_ptr<WebSocketSession>> forwarded;
    {
        const std::lock_guard lock(mutex_);
        for (WebSocketSession& session : sessions_) {
            if (session.forwarder() != nullptr) {
                if (auto alive = session.weak_from_this().lock()) {
                    forwarded.push_back(std::move(alive));
                }
            }
        }
    }
    // Asked and told outside the lock, as in stop().
    std::size_t closed = 0;
    for (const auto& session : forwarded) {
        if (session->forwarder()->departed()) {
            session->goAway();
            ++closed;
        }
    }
    return closed;
}

void SharedState::untrack(WebSocketSession& session) {
    std::function<void()> drained;
    {
        const std::lock_guard lock(mutex_);
        session.unlink();
        if (stopping_ && sessions_.empty()) {
            // Taken out under the lock, so the callback runs once, and called after it, as it may
            // do anything.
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
        // Tests the list and not `open`: a session already being destroyed is missing from `open`
        // but has yet to untrack itself, and the last to do so calls drained_.
        if (!sessions_.empty()) {
            drained_ = std::move(drained);
            // A moved-from function has no specified state; null makes the test at the end
            // reliable.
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
