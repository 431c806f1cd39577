// SPDX-License-Identifier: Apache-2.0
#include "cluster/link_refusals.h"

#include <sstream>

#include "event_log.h"

namespace kelomar::relay {

// Sorts each refusal into a log line, a summary note or silence, by looking the address up in a
// bounded set that proven() shrinks again. The choice is made under the mutex, the logging after
// it is released.
void LinkRefusals::refused(const tcp::endpoint& node, const LinkError& error) {
    metrics_.forwardRefused();
    std::ostringstream where;
    where << node;
    bool first = false;
    bool unremembered = false;
    {
        const std::lock_guard lock(mutex_);
        if (logged_.count(node) == 0) {
            // With 64 addresses stored, a 65th goes to the summary, while a stored one that fails
            // again is just counted.
            first = logged_.size() < kRemembered;
            unremembered = !first;
            if (first) {
                logged_.insert(node);
            }
        }
    }
    if (first) {
        logEvent("not forwarding to the cluster node at " + where.str() + ": " +
                 error.description() + "; its connections are served here");
    } else if (unremembered) {
        summary_.note("not forwarding to a cluster node that did not prove it holds the secret",
                      "at " + where.str());
    }
}

void LinkRefusals::proven(const tcp::endpoint& node) {
    const std::lock_guard lock(mutex_);
    logged_.erase(node);
}

}  // namespace kelomar::relay
