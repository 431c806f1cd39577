// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/secret_bytes.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// Where the shared registry runs: redis://[USER@]HOST:PORT as the operator
// wrote it.
struct RedisAddress {
    std::string host;  // a name or an address, IPv6 without brackets
    std::uint16_t port = 6379;
    std::string user;  // a Redis ACL user, decoded; empty: the default user

    // Reads a redis:// URL through ParsedURI. std::nullopt for another
    // scheme, a missing host, a bad port, a password, or anything else but
    // a user, host and port (a database number, a query): the relay could
    // not honour them and refuses rather than ignore them.
    static std::optional<RedisAddress> parse(std::string_view url);
    // Whether `url` holds a password (USER:PASSWORD@ or :PASSWORD@), which
    // a command line would show to every local user.
    static bool holdsPassword(std::string_view url);
};

// How a relay node takes part in a cluster of nodes that share one Redis.
// Absent options (no --redis): a single relay. The timings are the
// product's; tests shorten them.
struct ClusterOptions {
    RedisAddress redis;
    // This node's name in the registry: 1 to 64 of A-Z a-z 0-9 . _ -
    std::string nodeName;
    // The internal port other nodes forward connections to; a specific
    // address, since the other nodes are told to connect to it.
    tcp::endpoint listen;
    // The file with the secret the nodes authenticate each other with.
    std::string secretFile;
    // The file with the password Redis asks for (requirepass, or the ACL
    // user's); empty: Redis asks for none.
    std::string redisPasswordFile;
    // That password, read at start-up; null when there is none. Shared by
    // every copy of these options, so that it is in memory once and wiped
    // with its last owner. Never logged.
    std::shared_ptr<const SecretBytes> redisPassword;

    // How long a registration lives in Redis without renewal; a node that
    // dies takes at most this long to be forgotten.
    std::chrono::milliseconds registrationTtl{15'000};
    // How often a node renews its registrations (well below the TTL).
    std::chrono::milliseconds renewInterval{5'000};
    // Reconnection to Redis: the first wait, doubled up to the second.
    std::chrono::milliseconds retryMin{250};
    std::chrono::milliseconds retryMax{10'000};
    // A Redis answer that takes longer than this counts as none: a lookup
    // then serves the connection on this node.
    std::chrono::milliseconds redisTimeout{1'000};

    // Whether `name` can be a node name.
    static bool validNodeName(std::string_view name);
};

}  // namespace kelomar::relay
