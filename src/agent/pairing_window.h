// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>

namespace kelomar {

// Whether the owner shows the pairing code now, so that a device not paired
// yet may pair. Each holder (the tray panel showing the code, a
// `--pairing` connection) opens it for itself and closes it when it stops
// showing; however long it shows, its opening lasts at most `longest`. The
// window is open while any holder's opening is.
//
// Threading: a plain value; the agent uses it on its main context.
class PairingWindow {
  public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    static constexpr std::chrono::minutes kLongest{10};

    explicit PairingWindow(std::function<Clock::time_point()> now = Clock::now,
                           Clock::duration longest = kLongest);

    // Opens the window for one more holder, until it is closed by `id` or
    // `longest` has passed.
    Id open();
    // Ends the opening `id`; nothing when it has already ended.
    void close(Id id);

    bool isOpen() const { return closesAt().has_value(); }
    // When the window closes unless opened again; absent when it is closed.
    std::optional<Clock::time_point> closesAt() const;

  private:
    std::function<Clock::time_point()> now_;
    Clock::duration longest_;
    Id next_ = 1;
    // Each opening's end, by id; ended ones may linger until the next open.
    std::map<Id, Clock::time_point> openings_;
};

}  // namespace kelomar
