// SPDX-License-Identifier: Apache-2.0
#include "cluster/forwarded_connections.h"

#include <utility>

namespace kelomar::relay {

// Counts open connections per holder: enter() raises a count, and destroying the Ticket it
// returned lowers it through leave(). The callback given to stop() runs there if the map is
// already empty, otherwise from the leave() that empties it.
ForwardedConnections::Ticket::Ticket(ForwardedConnections& table, tcp::endpoint holder)
    : table_(&table), holder_(std::move(holder)) {}

// Clearing the source leaves one Ticket to give the place back. In enter() the emptied temporary
// dies with mutex_ held, where leave() would lock it again.
ForwardedConnections::Ticket::Ticket(Ticket&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), holder_(other.holder_) {}

ForwardedConnections::Ticket::~Ticket() {
    if (table_ != nullptr) {
        table_->leave(holder_);
    }
}

std::optional<ForwardedConnections::Ticket> ForwardedConnections::enter(
    const tcp::endpoint& holder) {
    const std::lock_guard lock(mutex_);
    if (stopping_) {
        return std::nullopt;
    }
    ++open_[holder];
    return Ticket(*this, holder);
}

std::vector<tcp::endpoint> ForwardedConnections::stop(std::function<void()> drained) {
    std::vector<tcp::endpoint> holders;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const auto& [holder, count] : open_) {
            holders.push_back(holder);
        }
        if (!open_.empty()) {
            drained_ = std::move(drained);
            // A moved-from std::function has an unspecified state; clearing it keeps the call
            // below from running.
            drained = nullptr;
        }
    }
    if (drained) {
        drained();
    }
    return holders;
}

void ForwardedConnections::abandon() {
    const std::lock_guard lock(mutex_);
    drained_ = nullptr;
}

void ForwardedConnections::leave(const tcp::endpoint& holder) {
    std::function<void()> drained;
    {
        const std::lock_guard lock(mutex_);
        const auto found = open_.find(holder);
        // With two tickets the count goes 2, 1, then is erased, so an empty map means none open.
        if (--found->second == 0) {
            open_.erase(found);
        }
        if (stopping_ && open_.empty()) {
            drained = std::exchange(drained_, nullptr);
        }
    }
    if (drained) {
        drained();
    }
}

}  // namespace kelomar::relay
