// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland_connection.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/file_descriptor.h"

namespace kelomar {
namespace {

// A non-blocking connect: a compositor that stopped accepting leaves its
// backlog full, where a blocking connect would wait for ever.
std::variant<FileDescriptor, WaylandFailure> connectTo(const std::filesystem::path& socket) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket.string();
    // The terminating NUL has to fit as well: Linux gives `sun_path` 108 bytes, so a path of 107
    // bytes is accepted and one of 108 is refused. The zeroed `address` supplies that NUL, since
    // only the path's own bytes are copied.
    if (path.empty() || path.size() >= sizeof(address.sun_path)) {
        return WaylandFailure::noDisplay;
    }
    std::memcpy(address.sun_path, path.data(), path.size());
    FileDescriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // A local socket connects or fails at once, even when non-blocking, so there is no connect in
    // progress to wait for; a full backlog comes back as an error and ends up as `unreachable`.
    if (!fd.valid() ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        return WaylandFailure::unreachable;
    }
    return fd;
}

void syncDone(void* data, wl_callback*, std::uint32_t) {
    *static_cast<bool*>(data) = true;
}

constexpr wl_callback_listener kSyncListener{.done = syncDone};

}  // namespace

std::variant<WaylandConnection, WaylandFailure> WaylandConnection::open(
    const std::filesystem::path& socket, int wake) {
    auto connected = connectTo(socket);
    if (const WaylandFailure* failure = std::get_if<WaylandFailure>(&connected)) {
        return *failure;
    }
    FileDescriptor& fd = std::get<FileDescriptor>(connected);
    // libwayland takes the descriptor; it reads and writes without blocking.
    wl_display* display = wl_display_connect_to_fd(fd.get());
    if (display == nullptr) {
        return WaylandFailure::lost;
    }
    fd.release();
    return WaylandConnection(display, wake);
}

// The source is left with a null display, so its destructor disconnects nothing and the connection
// is closed once.
WaylandConnection::WaylandConnection(WaylandConnection&& other) noexcept
    : display_(std::exchange(other.display_, nullptr)), wake_(other.wake_) {}

WaylandConnection::~WaylandConnection() {
    if (display_ != nullptr) {
        wl_display_disconnect(display_);
    }
}

// The compositor answers requests in order, so the answer to this sync shows that everything sent
// earlier has been handled and its events have been dispatched.
std::optional<WaylandFailure> WaylandConnection::roundtrip(Clock::time_point deadline) {
    bool done = false;
    wl_callback* callback = wl_display_sync(display_);
    if (callback == nullptr) {
        return WaylandFailure::lost;
    }
    // The listener writes to a local variable. The callback is therefore destroyed on failure too,
    // before this frame goes away.
    wl_callback_add_listener(callback, &kSyncListener, &done);
    std::optional<WaylandFailure> failure;
    // One pass may bring only other events, or none. The deadline is a fixed point in time, so a
    // stream of such events cannot extend it.
    while (!done && !failure) {
        failure = dispatchOnce(deadline);
    }
    wl_callback_destroy(callback);
    return failure;
}

std::optional<WaylandFailure> WaylandConnection::dispatchOnce(
    std::optional<Clock::time_point> deadline) {
    // Events already read are handled first; reading again would wait for more.
    while (wl_display_prepare_read(display_) != 0) {
        if (wl_display_dispatch_pending(display_) < 0) {
            return WaylandFailure::lost;
        }
    }
    short wanted = POLLIN;
    if (wl_display_flush(display_) < 0) {
        if (errno != EAGAIN) {
            wl_display_cancel_read(display_);
            return WaylandFailure::lost;
        }
        wanted |= POLLOUT;  // the socket is full: wait until it drains
    }
    // poll() takes -1 as no limit. Rounding up turns 0.4 ms left into 1 ms, where 0 would spin
    // until the deadline; a deadline already past gives 0, a single check without waiting.
    int timeout = -1;
    if (deadline) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
        timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
    }
    pollfd fds[2] = {{wl_display_get_fd(display_), wanted, 0}, {wake_, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeout);
    // Each successful prepare must be paired with a read or a cancel, on this and every later
    // path. An interrupted wait counts as success with nothing dispatched.
    if (ready < 0 && errno == EINTR) {
        wl_display_cancel_read(display_);
        return std::nullopt;
    }
    // The wake-up is checked before the display, so a busy compositor cannot delay stopping. It is
    // never drained here, so later waits end as well.
    if (ready < 0 || fds[1].revents != 0) {
        wl_display_cancel_read(display_);
        return WaylandFailure::stopped;
    }
    if (ready == 0) {
        wl_display_cancel_read(display_);
        return WaylandFailure::timedOut;
    }
    if ((fds[0].revents & POLLIN) != 0) {
        if (wl_display_read_events(display_) < 0) {
            return WaylandFailure::lost;
        }
    } else {
        // With no input, the wake-up may just mean the socket has drained; the next call then
        // flushes the rest.
        wl_display_cancel_read(display_);
        if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            return WaylandFailure::lost;
        }
    }
    // Reading only queues the events; the listeners run here.
    if (wl_display_dispatch_pending(display_) < 0) {
        return WaylandFailure::lost;
    }
    return std::nullopt;
}

}  // namespace kelomar
