// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <variant>

namespace kelomar::relay {

// No socket came from systemd: the relay binds --listen itself.
struct NoSystemdSocket {};
// The one listening TCP socket systemd passed (kelomar-relay.socket), as a
// descriptor the relay now owns.
struct SystemdSocket {
    int descriptor;
};
// What systemd passed cannot be served, with the reason for the log.
struct SystemdSocketError {
    std::string message;
};
using SystemdSocketLookup = std::variant<NoSystemdSocket, SystemdSocket, SystemdSocketError>;

// Takes the socket systemd passed to this process (LISTEN_FDS, LISTEN_PID),
// checking that it is exactly one listening TCP socket. Unsets those
// variables, so that nothing the relay starts takes it again. Call once, at
// start, before any thread runs.
SystemdSocketLookup takeSystemdSocket();

}  // namespace kelomar::relay
