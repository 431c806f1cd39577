// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

#include "pipes/asio.h"

namespace kelomar::relay {

// An answer or a time-out, whichever comes first: returns the callback that
// takes the answer. `done` runs once: with the answer when it comes within
// `timeout`, else with `late` once `timeout` has passed; an answer that
// comes after that is dropped.
//
// Threading: the returned callback must be called on `executor` (serial),
// where `done` runs too. Lifetime: the timer lives with the returned
// callback; dropping that callback unanswered cancels the time-out, and
// `done` then never runs.
template <typename Answer>
std::function<void(Answer)> firstOf(const asio::any_io_executor& executor,
                                    std::chrono::milliseconds timeout, Answer late,
                                    std::type_identity_t<std::function<void(Answer)>> done) {
    auto waiting = std::make_shared<std::function<void(Answer)>>(std::move(done));
    auto timer = std::make_shared<asio::steady_timer>(executor, timeout);
    timer->async_wait(
        [waiting, late = std::move(late)](const boost::system::error_code& error) mutable {
            if (!error && *waiting) {
                std::exchange(*waiting, nullptr)(std::move(late));
            }
        });
    return [waiting, timer](Answer answer) {
        timer->cancel();
        if (*waiting) {
            std::exchange(*waiting, nullptr)(std::move(answer));
        }
    };
}

}  // namespace kelomar::relay
