// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace kelomar {

// Why talking to an X server came to nothing.
enum class XFailure {
    noDisplay,    // the name is no local display (":0", "unix:1.0"); asking again cannot help
    unreachable,  // no server accepts connections on the display's socket
    refused,      // the server turned the connection down, or closed it during setup
    lost,         // the connection broke
    timedOut,     // the server took longer than the time limit to answer
    rejected,     // the server answered a request with an error
    noMonitors,   // the server has no RandR 1.5, which brought monitors
    stopped,      // the owner's wake-up descriptor became readable
};

// A reply or event XCB allocated, freed with it.
struct XFree {
    void operator()(void* pointer) const { std::free(pointer); }
};
template <typename T>
using XReply = std::unique_ptr<T, XFree>;

// One XCB connection to the server of a local X display, with no wait on the
// server that could last for ever: every wait ends with XFailure::stopped as
// soon as the owner's wake-up descriptor becomes readable, and every wait for
// an answer also has a deadline.
//
// Threading: one thread at a time. Lifetime: owned by value, disconnects when
// destroyed; the wake-up descriptor must outlive it.
class XConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // Connects to `displayName` and waits, until `deadline`, for the server to
    // accept the connection; authorizes with the user's MIT-MAGIC-COOKIE-1
    // for the display when $XAUTHORITY (or ~/.Xauthority) has one.
    static std::variant<XConnection, XFailure> open(const std::string& displayName, int wake,
                                                    Clock::time_point deadline);

    XConnection(XConnection&& other) noexcept;
    XConnection& operator=(XConnection&&) = delete;
    ~XConnection();

    xcb_connection_t* get() const { return connection_; }
    // The root window of the screen the display name chose.
    xcb_window_t root() const { return root_; }

    // Sends what XCB holds back and waits until `deadline` for the answer to
    // the request of `cookie`, which must be one with a reply of type Reply.
    template <typename Reply, typename Cookie>
    std::variant<XReply<Reply>, XFailure> reply(Cookie cookie, Clock::time_point deadline) {
        void* answer = nullptr;
        if (std::optional<XFailure> failure = awaitReply(cookie.sequence, deadline, &answer)) {
            return *failure;
        }
        return XReply<Reply>(static_cast<Reply*>(answer));
    }

    // Waits, however long it takes, until events come, and discards them:
    // the caller selected only events that tell it to look again.
    std::optional<XFailure> waitForEvents();

  private:
    XConnection(xcb_connection_t* connection, int wake, xcb_window_t root);

    std::optional<XFailure> awaitReply(unsigned sequence, Clock::time_point deadline,
                                       void** answer);
    // Waits until the server sends something; no deadline waits for ever.
    std::optional<XFailure> waitForInput(std::optional<Clock::time_point> deadline);

    xcb_connection_t* connection_;
    int wake_;
    xcb_window_t root_;
};

}  // namespace kelomar
