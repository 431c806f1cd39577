// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstddef>

namespace kelomar::relay {

// The relay-wide allowance for messages that have begun to arrive but are not
// complete yet: what a connection holds of such a message is charged here,
// chunk by chunk, and given back when the message is complete or the
// connection ends. It keeps many slow senders from holding the relay's memory
// between them.
//
// Threading: any thread (an atomic count). Lifetime: outlives every session.
class MessageBudget {
  public:
    explicit MessageBudget(std::size_t limit) : limit_(limit) {}

    // Charges `bytes`; false, and nothing charged, when that would pass the limit.
    bool take(std::size_t bytes);
    void give(std::size_t bytes) { used_.fetch_sub(bytes, std::memory_order_relaxed); }

  private:
    const std::size_t limit_;
    std::atomic<std::size_t> used_{0};
};

}  // namespace kelomar::relay
