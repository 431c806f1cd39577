// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "agent/main_queue.h"
#include "agent/timing.h"

namespace kelomar {

// Counts the attempts of one part of the agent (a listener, a relay
// connection, an identity retry): a callback carries the generation it
// belongs to and does nothing once a newer one has started.
using Generation = std::uint64_t;

// The one way back to the main context, for the agent and each of its parts
// (`Owner` derives from MainHops<Owner>). `onMain` makes a callback, for any
// thread, that posts `task(Owner&, arguments...)` there; `onMainAfter` runs
// `task(Owner&)` there after `delay`. Either task runs only if the owner is
// still alive and `isCurrent(owner)` still holds by then. The owner is held
// weakly: nothing pending keeps it alive.
//
// Threading: the hops may be made on any thread that may read what they
// capture; their tasks run on the main context. Lifetime: the owner lives in
// a std::shared_ptr; the main queue must outlive every task posted to it.
template <typename Owner>
class MainHops : public std::enable_shared_from_this<Owner> {
  protected:
    explicit MainHops(MainQueue& mainQueue) : mainQueue_(mainQueue) {}

    template <typename IsCurrent, typename Task>
    auto onMain(IsCurrent isCurrent, Task task) {
        return [&main = mainQueue_, run = whileCurrent(isCurrent, task)](auto... arguments) {
            main.post([run, arguments...]() mutable { run(std::move(arguments)...); });
        };
    }

    template <typename IsCurrent, typename Task>
    void onMainAfter(Timing::Duration delay, IsCurrent isCurrent, Task task) {
        mainQueue_.postAfter(delay, whileCurrent(isCurrent, task));
    }

    // The `isCurrent` of hops that belong to nothing narrower than the owner.
    static bool always(const Owner&) { return true; }

  private:
    // `task` behind the check both make, to be called on the main context.
    template <typename IsCurrent, typename Task>
    auto whileCurrent(IsCurrent isCurrent, Task task) {
        return [weak = this->weak_from_this(), isCurrent, task](auto&&... arguments) mutable {
            const std::shared_ptr<Owner> self = weak.lock();
            if (self && isCurrent(*self)) {
                task(*self, std::forward<decltype(arguments)>(arguments)...);
            }
        };
    }

    MainQueue& mainQueue_;
};

}  // namespace kelomar
