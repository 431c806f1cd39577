// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <variant>

struct wl_display;

namespace kelomar {

// Why talking to a Wayland compositor came to nothing.
enum class WaylandFailure {
    noDisplay,        // the socket path cannot name a socket; asking again cannot help
    unreachable,      // nothing accepts connections on the socket
    lost,             // the connection broke, or the compositor reported a protocol error
    timedOut,         // the compositor took longer than the time limit to answer
    noLogicalLayout,  // the compositor has no xdg-output; asking again cannot help
    stopped,          // the owner's wake-up descriptor became readable
};

// One connection to a Wayland compositor with no wait that could last for
// ever: every wait ends with WaylandFailure::stopped as soon as the owner's
// wake-up descriptor becomes readable, and every wait for an answer also has
// a deadline. (libwayland's own connect and roundtrip block without limit.)
//
// Threading: one thread at a time. Lifetime: owned by value, disconnects when
// destroyed; proxies made on it must be destroyed first; the wake-up
// descriptor must outlive it.
class WaylandConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to the compositor listening on `socket`, without waiting for it.
    static std::variant<WaylandConnection, WaylandFailure> open(const std::filesystem::path& socket,
                                                                int wake);

    WaylandConnection(WaylandConnection&& other) noexcept;
    WaylandConnection& operator=(WaylandConnection&&) = delete;
    ~WaylandConnection();

    wl_display* get() const { return display_; }

    // Sends what is queued and dispatches events until the compositor has
    // answered everything sent before, or `deadline` passes.
    std::optional<WaylandFailure> roundtrip(Clock::time_point deadline);

    // Waits, however long it takes, for events and dispatches them.
    std::optional<WaylandFailure> dispatchEvents() { return dispatchOnce(std::nullopt); }

  private:
    WaylandConnection(wl_display* display, int wake) : display_(display), wake_(wake) {}

    // Sends, waits until something comes (or `deadline`), reads and dispatches it.
    std::optional<WaylandFailure> dispatchOnce(std::optional<Clock::time_point> deadline);

    wl_display* display_;
    int wake_;
};

}  // namespace kelomar
