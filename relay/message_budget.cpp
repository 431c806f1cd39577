// SPDX-License-Identifier: Apache-2.0
#include "message_budget.h"

namespace kelomar::relay {

// Charges through a compare-exchange loop, which retries with the current count when another
// thread changed it first.
bool MessageBudget::take(std::size_t bytes) {
    std::size_t used = used_.load(std::memory_order_relaxed);
    do {
        // Comparing with what is left avoids the overflow that used + bytes could have.
        if (bytes > limit_ - used) {
            return false;
        }
    } while (!used_.compare_exchange_weak(used, used + bytes, std::memory_order_relaxed));
    return true;
}

}  // namespace kelomar::relay
