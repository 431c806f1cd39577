// SPDX-License-Identifier: Apache-2.0
#include "platform/x_connection.h"

#include <X11/Xauth.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "platform/file_descriptor.h"

namespace kelomar {
namespace {

using Clock = XConnection::Clock;

// poll() until something is ready or `deadline` passes (0 then), again when
// a signal interrupts it.
int pollUntil(std::span<pollfd> fds, std::optional<Clock::time_point> deadline) {
    for (;;) {
        int timeout = -1;
        if (deadline) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
            timeout = static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
        }
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready >= 0 || errno != EINTR) {
            return ready;
        }
    }
}

// X servers on Linux listen under the same name in the abstract namespace and
// in the file system. The abstract one first, as X clients do: it is there
// even for a process whose /tmp is private.
FileDescriptor connectLocal(int number) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const std::size_t offset : {1, 0}) {  // an abstract name starts with a NUL
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + offset, path.data(), path.size());
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size());
        // Non-blocking: connect() would wait on a server whose backlog is full.
        FileDescriptor socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        if (socket.valid() &&
            ::connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            return socket;
        }
    }
    return FileDescriptor(-1);
}

struct XauthDisposer {
    void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

// The cookie the user's authority file holds for local display `number`,
// looked up as X clients do: under this host's name.
std::unique_ptr<Xauth, XauthDisposer> cookieFor(int number) {
    char host[HOST_NAME_MAX + 1] = {};
    if (::gethostname(host, sizeof host - 1) != 0) {
        return nullptr;
    }
    const std::string display = std::to_string(number);
    char kind[] = "MIT-MAGIC-COOKIE-1";
    char* kinds[] = {kind};
    const int lengths[] = {sizeof kind - 1};
    return std::unique_ptr<Xauth, XauthDisposer>(XauGetBestAuthByAddr(
        FamilyLocal, static_cast<unsigned short>(std::strlen(host)), host,
        static_cast<unsigned short>(display.size()), display.data(), 1, kinds, lengths));
}

// xcb_connect_to_fd() waits for the server's answer to the setup without a
// limit, so it runs on a thread of its own while this one waits for it, the
// deadline or the wake-up; shutting the socket down for reading then makes
// it give up at once. That goes through a duplicate: XCB closes the
// descriptor it was given when it fails, and the number may be reused.
std::variant<xcb_connection_t*, XFailure> setUp(FileDescriptor socket, xcb_auth_info_t* auth,
                                                int wake, Clock::time_point deadline) {
    const FileDescriptor handle(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
    const FileDescriptor done(::eventfd(0, EFD_CLOEXEC));
    if (!handle.valid() || !done.valid()) {
        return XFailure::unreachable;
    }
    xcb_connection_t* connection = nullptr;
    std::thread setup([&, fd = socket.release()] {
        connection = xcb_connect_to_fd(fd, auth);
        ::eventfd_write(done.get(), 1);
    });
    pollfd fds[] = {{done.get(), POLLIN, 0}, {wake, POLLIN, 0}};
    pollUntil(fds, deadline);
    const bool answered = fds[0].revents != 0;
    if (!answered) {
        ::shutdown(handle.get(), SHUT_RD);
    }
    setup.join();
    if (xcb_connection_has_error(connection) == 0) {
        return connection;
    }
    xcb_disconnect(connection);
    if (answered) {
        return XFailure::refused;
    }
    return fds[1].revents != 0 ? XFailure::stopped : XFailure::timedOut;
}

}  // namespace

std::variant<XConnection, XFailure> XConnection::open(const std::string& displayName, int wake,
                                                      Clock::time_point deadline) {
    // xcb_parse_display() reads $DISPLAY for an empty name.
    if (displayName.empty()) {
        return XFailure::noDisplay;
    }
    char* host = nullptr;
    int number = 0;
    int screen = 0;
    if (xcb_parse_display(displayName.c_str(), &host, &number, &screen) == 0) {
        return XFailure::noDisplay;
    }
    // The layout is this computer's: a display of another host, such as one
    // ssh forwards from the client's, is not.
    const bool local = *host == '\0' || std::strcmp(host, "unix") == 0;
    std::free(host);
    if (!local) {
        return XFailure::noDisplay;
    }
    FileDescriptor socket = connectLocal(number);
    if (!socket.valid()) {
        return XFailure::unreachable;
    }
    const auto cookie = cookieFor(number);
    xcb_auth_info_t auth{};
    if (cookie) {
        auth = {.namelen = cookie->name_length,
                .name = cookie->name,
                .datalen = cookie->data_length,
                .data = cookie->data};
    }
    auto setUpOrFailure = setUp(std::move(socket), cookie ? &auth : nullptr, wake, deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&setUpOrFailure)) {
        return *failure;
    }
    xcb_connection_t* connection = std::get<xcb_connection_t*>(setUpOrFailure);
    xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen && roots.rem > 0; ++i) {
        xcb_screen_next(&roots);
    }
    if (roots.rem <= 0) {
        xcb_disconnect(connection);
        return XFailure::noDisplay;
    }
    return XConnection(connection, wake, roots.data->root);
}

XConnection::XConnection(xcb_connection_t* connection, int wake, xcb_window_t root)
    : connection_(connection), wake_(wake), root_(root) {}

XConnection::XConnection(XConnection&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)),
      wake_(other.wake_),
      root_(other.root_) {}

XConnection::~XConnection() {
    if (connection_ != nullptr) {
        xcb_disconnect(connection_);
    }
}

std::optional<XFailure> XConnection::waitForEvents() {
    for (;;) {
        bool came = false;
        for (void* event; (event = xcb_poll_for_event(connection_)) != nullptr;) {
            std::free(event);
            came = true;
        }
        // Checked before waiting: a broken connection has no descriptor.
        if (xcb_connection_has_error(connection_) != 0) {
            return XFailure::lost;
        }
        if (came) {
            return std::nullopt;
        }
        if (std::optional<XFailure> failure = waitForInput(std::nullopt)) {
            return failure;
        }
    }
}

std::optional<XFailure> XConnection::awaitReply(unsigned sequence, Clock::time_point deadline,
                                                void** answer) {
    xcb_flush(connection_);
    for (;;) {
        xcb_generic_error_t* error = nullptr;
        if (xcb_poll_for_reply(connection_, sequence, answer, &error) != 0) {
            if (*answer != nullptr) {
                return std::nullopt;
            }
            std::free(error);
            // Done without a reply: either an error came, or none will.
            return xcb_connection_has_error(connection_) != 0 ? XFailure::lost : XFailure::rejected;
        }
        if (std::optional<XFailure> failure = waitForInput(deadline)) {
            return failure;
        }
    }
}

std::optional<XFailure> XConnection::waitForInput(std::optional<Clock::time_point> deadline) {
    pollfd fds[] = {{wake_, POLLIN, 0}, {xcb_get_file_descriptor(connection_), POLLIN, 0}};
    const int ready = pollUntil(fds, deadline);
    if (fds[0].revents != 0) {
        return XFailure::stopped;
    }
    if (ready < 0) {
        return XFailure::lost;
    }
    if (ready == 0) {
        return XFailure::timedOut;
    }
    return std::nullopt;
}

}  // namespace kelomar
