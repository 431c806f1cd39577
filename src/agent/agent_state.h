// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>

#include "session/route.h"
#include "session/session_end.h"

namespace kelomar {

// The state of the relay control channel, as the interface shows it.
struct RelayState {
    enum class Kind { offline, connecting, online, disabled };

    static RelayState offline(std::string text) { return {Kind::offline, std::move(text)}; }
    static RelayState connecting() { return {Kind::connecting, {}}; }
    static RelayState online() { return {Kind::online, {}}; }
    static RelayState disabled() { return {Kind::disabled, {}}; }

    Kind kind;
    std::string text;  // why, with `offline`

    friend bool operator==(const RelayState&, const RelayState&) = default;
};

// Whether the agent holds its host identity. While it waits for its store
// (a locked keyring, say), it serves nothing: no listener, no relay, no
// pairing code.
struct IdentityState {
    enum class Kind { ready, waiting };

    // `notice`: something the user should know about how it was found, or empty.
    static IdentityState ready(std::string notice = {}) { return {Kind::ready, std::move(notice)}; }
    static IdentityState waiting(std::string why) { return {Kind::waiting, std::move(why)}; }

    Kind kind;
    std::string text;  // user text: why, with `waiting`; the notice, with `ready`

    friend bool operator==(const IdentityState&, const IdentityState&) = default;
};

// The state of the LAN listener and its DNS-SD advertisement.
enum class LANState {
    starting,         // a listener is being set up or was just restarted
    visible,          // the advertisement is registered: clients on the network find us
    needsPermission,  // no advertisement came; the user may have to start avahi-daemon
    unavailable,      // no listener could be opened (see Agent::lanProblem); tried again
};

// One established session, as the interface lists it.
struct ActiveSession {
    std::string id;
    std::string device;
    Route route;

    friend bool operator==(const ActiveSession&, const ActiveSession&) = default;
};

// A listed session that has ended, and why.
struct EndedSession {
    ActiveSession session;
    SessionEnd reason;
};

}  // namespace kelomar
