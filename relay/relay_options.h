// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "cluster_options.h"
#include "pipes/asio.h"
#include "trusted_proxies.h"

namespace kelomar::relay {

// Everything kelomar-relay is told on its command line. The defaults suit a
// public relay; tests shorten the time-outs and lower the limits.
struct RelayOptions {
    // The largest message the relay reads on a data or client connection, and
    // on a host's control connection, which has nothing to say; a bigger one
    // ends its connection (1009).
    static constexpr std::size_t kMaxMessage = 1'048'576;
    static constexpr std::size_t kMaxControlMessage = 512;

    // The most threads --threads may ask for.
    static constexpr unsigned kMaxThreads = 1024;

    tcp::endpoint listen{asio::ip::address_v4::any(), 8080};
    // Threads that serve the connections; 0: one per core.
    unsigned threads = 0;
    // Peers whose PROXY protocol header or X-Forwarded-For names the client.
    TrustedProxies trustedProxies;
    // Set: GET /metrics is served there, and no longer on the public port.
    std::optional<tcp::endpoint> metricsListen;
    // Both set: serve TLS with this certificate chain and key (PEM files).
    std::string tlsCertificateFile;
    std::string tlsKeyFile;

    // Sockets open at once, WebSocket or not yet upgraded; beyond it new ones are dropped.
    std::size_t maxConnections = 20'000;
    // Of those, from one source (as the per-source limits below count it).
    std::size_t connectionsPerSource = 100;
    // Per source (IPv4 address or IPv6 /64), each a token bucket that holds this many and refills
    // this many per minute.
    std::uint32_t clientsPerMinute = 30;
    std::uint32_t registrationsPerMinute = 20;
    // Host endpoint attempts with a wrong token, in a bucket of their own.
    std::uint32_t failedAuthenticationsPerMinute = 20;
    // Clients waiting at once for the same host to join.
    std::size_t pendingPerHost = 8;
    // What a waiting client may send before its host joins.
    std::size_t heldMessages = 16;
    std::size_t heldBytes = 1'048'576;
    // Bytes of messages begun but not yet complete, over all connections.
    std::size_t unfinishedBytes = 64 * 1'048'576;
    // Announcements queued for a host that does not read them; beyond it the
    // oldest waiting client is refused (4408).
    std::size_t announcementsPerHost = 32;

    std::chrono::milliseconds pendingTimeout{10'000};  // for the host's data connection
    std::chrono::milliseconds upgradeTimeout{
        10'000};  // TLS + upgrade request; also close handshakes
    std::chrono::milliseconds idleTimeout{
        60'000};  // silence that ends a connection; pinged at half
    std::chrono::milliseconds shutdownTimeout{3'000};  // SIGTERM: the longest wait for closes
    // From a message's first bytes to its last; beyond it the connection is closed (1008).
    std::chrono::milliseconds messageTimeout{30'000};
    // Repeated refusals of one kind are written as one line with a count per interval.
    std::chrono::milliseconds logSummaryInterval{10'000};

    // Whether GET /view serves the browser viewer page (--no-viewer: it does not).
    bool viewer = true;

    // Set (with --redis): this relay is one node of several.
    std::optional<ClusterOptions> cluster;

    bool tls() const { return !tlsCertificateFile.empty(); }
};

// What the command line asks for.
struct RunRelay {
    RelayOptions options;
};
struct ShowHelp {};
struct ShowVersion {};
// A command line that cannot be used, with the reason for the user, in the
// language of the installed localization.
struct UsageError {
    std::string message;
};
using Command = std::variant<RunRelay, ShowHelp, ShowVersion, UsageError>;

// Reads argv (argv[0] is the program). `credentials` is the folder systemd
// hands the service its credentials in ($CREDENTIALS_DIRECTORY), empty when
// there is none: a cluster secret or Redis password that no flag names is
// taken from its file there, kCredentialClusterSecret or
// kCredentialRedisPassword, when that exists. Prints nothing, and only looks
// whether those files exist.
Command parseCommand(int argc, const char* const* argv, const std::string& credentials = {});

// The names of those credentials (LoadCredential=NAME:PATH).
inline constexpr const char* kCredentialClusterSecret = "cluster-secret";
inline constexpr const char* kCredentialRedisPassword = "redis-password";

// The --help text, in Spanish: shown through localized().
extern const char* const kRelayHelp;

}  // namespace kelomar::relay
