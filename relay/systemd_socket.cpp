// SPDX-License-Identifier: Apache-2.0
#include "systemd_socket.h"

#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cstring>

namespace kelomar::relay {

// Turns systemd socket activation into one of three results, checking in turn for an error, for no
// socket, for more than one, and for one of the wrong kind.
SystemdSocketLookup takeSystemdSocket() {
    const int count = sd_listen_fds(1);
    if (count < 0) {
        return SystemdSocketError{std::string("cannot take the socket from systemd: ") +
                                  std::strerror(-count)};
    }
    if (count == 0) {
        return NoSystemdSocket{};
    }
    if (count > 1) {
        return SystemdSocketError{"systemd passed " + std::to_string(count) +
                                  " sockets; kelomar-relay serves exactly one"};
    }
    const int descriptor = SD_LISTEN_FDS_START;
    // AF_UNSPEC admits IPv4 and IPv6, and port 0 leaves the port unchecked. Zero means no match
    // and a negative value a failed check.
    if (sd_is_socket_inet(descriptor, AF_UNSPEC, SOCK_STREAM, 1, 0) <= 0) {
        return SystemdSocketError{
            "the socket systemd passed is not a listening TCP socket (ListenStream= in "
            "kelomar-relay.socket)"};
    }
    return SystemdSocket{descriptor};
}

}  // namespace kelomar::relay
