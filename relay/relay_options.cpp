// SPDX-License-Identifier: Apache-2.0
#include "relay_options.h"

#include <charconv>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string_view>

#include "pipes/tcp_endpoint.h"

namespace kelomar::relay {

const char* const kRelayHelp = R"(Usage: kelomar-relay [OPTION]...
The WebSocket relay where remote clients meet their host agents. It carries
end-to-end encrypted sessions and can read none of them.

  --listen ADDR:PORT               where to listen (default 0.0.0.0:8080; port 0:
                                   any free port; IPv6 as [ADDR]:PORT)
  --metrics-listen ADDR:PORT       serve GET /metrics there instead of on the
                                   public port (e.g. 127.0.0.1:9090)
  --trusted-proxy CIDR             a proxy in front of the relay (repeatable,
                                   e.g. 10.0.0.0/8 or 127.0.0.1): from it, the
                                   client's address is taken from a PROXY
                                   protocol header (v1 or v2) or else from
                                   X-Forwarded-For (the last address that is
                                   not itself a trusted proxy)
  --threads N                      threads that serve connections (default: one
                                   per core it may run on; at most 1024)
  --tls-cert FILE                  serve TLS with this PEM certificate chain...
  --tls-key FILE                   ...and this PEM private key (both or neither;
                                   without them plain WebSocket, e.g. behind a proxy)
  --max-connections N              sockets open at once (default 20000)
  --connections-per-source N       sockets open at once from one source, before
                                   and after the upgrade (default 100)
  --clients-per-minute N           new client connections per source (an IPv4
                                   address or an IPv6 /64; burst and refill
                                   per minute; default 30)
  --registrations-per-minute N     host control connections per source
                                   (default 20)
  --failed-auth-per-minute N       host and data connections with a wrong token
                                   per source, counted apart from the hosts
                                   that authenticate (default 20)
  --pending-per-host N             clients waiting for one host at once (default 8)
  --held-messages N                messages a waiting client may send (default 16)
  --held-bytes N                   bytes a waiting client may send (default 1048576)
  --unfinished-bytes N             bytes of messages begun and not yet complete,
                                   over all connections (default 67108864)
  --announcements-per-host N       announcements queued for a host that does not
                                   read them; beyond it the oldest waiting
                                   client is refused with 4408 (default 32)
  --message-timeout-ms MS          from a message's first bytes to its last
                                   (default 30000)
  --pending-timeout-ms MS          wait for the host to join a client (default 10000)
  --upgrade-timeout-ms MS          TLS handshake plus upgrade request, and each
                                   closing handshake (default 10000)
  --idle-timeout-ms MS             silence that ends a connection; the relay
                                   pings after half of it (default 60000)
  --shutdown-timeout-ms MS         on SIGTERM/SIGINT, longest wait for the
                                   connections to close (default 3000)
  --log-summary-ms MS              repeated refusals of one kind are logged as
                                   one line with a count per interval
                                   (default 10000)
  --no-viewer                      do not serve the browser viewer page at
                                   /view (a browser that opens it gets 404)

Several relays as one (all of these with --redis):
  --redis redis://[USER@]HOST:PORT the Redis shared by the nodes: which node
                                   holds which host (USER: a Redis ACL user;
                                   never a password here, a command line is
                                   readable by every local user)
  --redis-password-file FILE       the password Redis asks for (requirepass,
                                   or USER's), sent first on every connection
                                   to Redis; the file readable by its owner
                                   only
  --node-name NAME                 this node's name, unique among the nodes
                                   (letters, digits, . _ -; at most 64)
  --cluster-listen ADDR:PORT       where the other nodes forward connections to
                                   this one; an address they can reach, never
                                   a public one (port 0: any free port)
  --cluster-secret-file FILE       the secret the nodes share (32 bytes or
                                   more, readable by its owner only)
  --cluster-ttl-ms MS              a registration's life without renewal; a
                                   node that dies is forgotten after it
                                   (default 15000)
  --cluster-renew-ms MS            how often registrations are renewed
                                   (default 5000; with --redis-timeout-ms,
                                   below --cluster-ttl-ms)
  --redis-retry-ms MS              first wait before reconnecting to Redis,
                                   doubled each time (default 250)
  --redis-retry-max-ms MS          longest such wait (default 10000)
  --redis-timeout-ms MS            longest wait for Redis to answer; then the
                                   node serves the connection itself
                                   (default 1000)

  --help                           show this help and exit
  --version                        show the version and the viewer page's
                                   SHA-384, and exit

Endpoints: /v1/host?id=H and /v1/accept?id=H&session=S (with "Authorization:
Bearer TOKEN"), /v1/connect?id=H, GET /healthz, GET /metrics (Prometheus;
only on --metrics-listen when that is given), GET /view (the browser viewer
page, its files under /view/).
Close codes: 4401 bad token, 4404 host offline or unknown session, 4408 host
did not join in time or did not read its announcements, 4429 limit reached,
4000 control connection replaced by a newer one, 1008 too much sent before the
host joined or a message not finished in time, 1009 message too big (512
bytes on /v1/host, 1 MiB elsewhere), 1013 too many unfinished messages on the
relay, 1001 relay stopping.

In a cluster, a /v1/connect or /v1/accept that reaches a node which does not
hold its host is forwarded whole to the node that does; 4404 only when no
node holds it.

Started by systemd with a listening socket (socket activation), it serves
that socket instead of --listen, and tells systemd when it is ready and when
it is stopping. A cluster secret or Redis password that no flag names is
taken from the service's credentials in $CREDENTIALS_DIRECTORY, when there
is one named cluster-secret or redis-password (LoadCredential=).

SIGHUP reads the TLS certificate and key again: new connections get the new
pair, open ones keep theirs; a pair that cannot be used is logged and the
old one kept. SIGTERM or SIGINT stops the relay.

Exit status: 0 after a clean stop, 1 when it cannot start, 2 on a usage error.
)";

namespace {

template <typename Number>
std::optional<Number> parseNumber(std::string_view text, Number least) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < least) {
        return std::nullopt;
    }
    return value;
}

// Stores a flag's value; false when it does not fit the flag.
using Setter = std::function<bool(RelayOptions&, std::string_view)>;

template <typename Number>
Setter number(Number RelayOptions::*field, Number least) {
    return [field, least](RelayOptions& options, std::string_view text) {
        const std::optional<Number> value = parseNumber<Number>(text, least);
        if (value) {
            options.*field = *value;
        }
        return value.has_value();
    };
}

Setter milliseconds(std::chrono::milliseconds RelayOptions::*field) {
    return [field](RelayOptions& options, std::string_view text) {
        const std::optional<std::int64_t> value = parseNumber<std::int64_t>(text, 1);
        if (value) {
            options.*field = std::chrono::milliseconds(*value);
        }
        return value.has_value();
    };
}

ClusterOptions& clusterOf(RelayOptions& options) {
    if (!options.cluster) {
        options.cluster.emplace();
    }
    return *options.cluster;
}

Setter clusterMilliseconds(std::chrono::milliseconds ClusterOptions::*field) {
    return [field](RelayOptions& options, std::string_view text) {
        const std::optional<std::int64_t> value = parseNumber<std::int64_t>(text, 1);
        if (value) {
            clusterOf(options).*field = std::chrono::milliseconds(*value);
        }
        return value.has_value();
    };
}

Setter text(std::string RelayOptions::*field) {
    return [field](RelayOptions& options, std::string_view value) {
        options.*field = std::string(value);
        return !value.empty();
    };
}

const std::map<std::string_view, Setter>& setters() {
    static const std::map<std::string_view, Setter> table = {
        {"--listen",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<tcp::endpoint> endpoint = tcpEndpointOf(value);
             if (endpoint) {
                 options.listen = *endpoint;
             }
             return endpoint.has_value();
         }},
        {"--metrics-listen",
         [](RelayOptions& options, std::string_view value) {
             options.metricsListen = tcpEndpointOf(value);
             return options.metricsListen.has_value();
         }},
        {"--trusted-proxy",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<AddressRange> range = AddressRange::parse(value);
             if (range) {
                 options.trustedProxies.add(*range);
             }
             return range.has_value();
         }},
        {"--threads",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<unsigned> threads = parseNumber<unsigned>(value, 1);
             if (threads && *threads <= RelayOptions::kMaxThreads) {
                 options.threads = *threads;
                 return true;
             }
             return false;
         }},
        {"--tls-cert", text(&RelayOptions::tlsCertificateFile)},
        {"--tls-key", text(&RelayOptions::tlsKeyFile)},
        {"--max-connections", number<std::size_t>(&RelayOptions::maxConnections, 1)},
        {"--connections-per-source", number<std::size_t>(&RelayOptions::connectionsPerSource, 1)},
        {"--clients-per-minute", number<std::uint32_t>(&RelayOptions::clientsPerMinute, 1)},
        {"--registrations-per-minute",
         number<std::uint32_t>(&RelayOptions::registrationsPerMinute, 1)},
        {"--failed-auth-per-minute",
         number<std::uint32_t>(&RelayOptions::failedAuthenticationsPerMinute, 1)},
        {"--pending-per-host", number<std::size_t>(&RelayOptions::pendingPerHost, 1)},
        {"--held-messages", number<std::size_t>(&RelayOptions::heldMessages, 1)},
        {"--held-bytes", number<std::size_t>(&RelayOptions::heldBytes, 1)},
        {"--unfinished-bytes", number<std::size_t>(&RelayOptions::unfinishedBytes, 1)},
        {"--announcements-per-host", number<std::size_t>(&RelayOptions::announcementsPerHost, 1)},
        {"--message-timeout-ms", milliseconds(&RelayOptions::messageTimeout)},
        {"--pending-timeout-ms", milliseconds(&RelayOptions::pendingTimeout)},
        {"--upgrade-timeout-ms", milliseconds(&RelayOptions::upgradeTimeout)},
        {"--idle-timeout-ms", milliseconds(&RelayOptions::idleTimeout)},
        {"--shutdown-timeout-ms", milliseconds(&RelayOptions::shutdownTimeout)},
        {"--log-summary-ms", milliseconds(&RelayOptions::logSummaryInterval)},
        {"--redis",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<RedisAddress> redis = RedisAddress::parse(value);
             if (redis) {
                 clusterOf(options).redis = *redis;
             }
             return redis.has_value();
         }},
        {"--node-name",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).nodeName = std::string(value);
             return ClusterOptions::validNodeName(value);
         }},
        {"--cluster-listen",
         [](RelayOptions& options, std::string_view value) {
             const std::optional<tcp::endpoint> endpoint = tcpEndpointOf(value);
             if (endpoint) {
                 clusterOf(options).listen = *endpoint;
             }
             return endpoint.has_value();
         }},
        {"--cluster-secret-file",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).secretFile = std::string(value);
             return !value.empty();
         }},
        {"--redis-password-file",
         [](RelayOptions& options, std::string_view value) {
             clusterOf(options).redisPasswordFile = std::string(value);
             return !value.empty();
         }},
        {"--cluster-ttl-ms", clusterMilliseconds(&ClusterOptions::registrationTtl)},
        {"--cluster-renew-ms", clusterMilliseconds(&ClusterOptions::renewInterval)},
        {"--redis-retry-ms", clusterMilliseconds(&ClusterOptions::retryMin)},
        {"--redis-retry-max-ms", clusterMilliseconds(&ClusterOptions::retryMax)},
        {"--redis-timeout-ms", clusterMilliseconds(&ClusterOptions::redisTimeout)},
    };
    return table;
}

// Flags that take no value.
const std::map<std::string_view, std::function<void(RelayOptions&)>>& switches() {
    static const std::map<std::string_view, std::function<void(RelayOptions&)>> table = {
        {"--no-viewer", [](RelayOptions& options) { options.viewer = false; }},
    };
    return table;
}

// Why `value` does not fit `flag`, for the user. A password is not shown
// back.
std::string refusal(std::string_view flag, std::string_view value) {
    if (flag == "--redis" && RedisAddress::holdsPassword(value)) {
        return "--redis must not hold a password: a command line is readable by every local "
               "user; put it in a file for --redis-password-file";
    }
    return "invalid value for " + std::string(flag) + ": " + std::string(value);
}

// The file of credential `name` in the folder `credentials`, when there is
// one (a symbolic link counts: reading it is refused, with the reason).
std::string credentialFile(const std::string& credentials, const char* name) {
    if (credentials.empty()) {
        return {};
    }
    std::error_code error;
    const std::filesystem::path path = std::filesystem::path(credentials) / name;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error)) ? path.string()
                                                                                 : std::string();
}

}  // namespace

Command parseCommand(int argc, const char* const* argv, const std::string& credentials) {
    RelayOptions options;
    for (int i = 1; i < argc; ++i) {
        std::string_view argument = argv[i];
        if (argument == "--help") {
            return ShowHelp{};
        }
        if (argument == "--version") {
            return ShowVersion{};
        }
        std::optional<std::string_view> value;
        if (const std::size_t equals = argument.find('='); equals != std::string_view::npos) {
            value = argument.substr(equals + 1);
            argument = argument.substr(0, equals);
        }
        if (const auto flag = switches().find(argument); flag != switches().end()) {
            if (value) {
                return UsageError{std::string(argument) + " takes no value"};
            }
            flag->second(options);
            continue;
        }
        const auto setter = setters().find(argument);
        if (setter == setters().end()) {
            return UsageError{"unknown option " + std::string(argument)};
        }
        if (!value) {
            if (i + 1 == argc) {
                return UsageError{"missing value for " + std::string(argument)};
            }
            value = argv[++i];
        }
        if (!setter->second(options, *value)) {
            return UsageError{refusal(argument, *value)};
        }
    }
    if (options.tlsCertificateFile.empty() != options.tlsKeyFile.empty()) {
        return UsageError{"--tls-cert and --tls-key go together"};
    }
    if (options.cluster) {
        ClusterOptions& cluster = *options.cluster;
        if (cluster.secretFile.empty()) {
            cluster.secretFile = credentialFile(credentials, kCredentialClusterSecret);
        }
        if (cluster.redisPasswordFile.empty()) {
            cluster.redisPasswordFile = credentialFile(credentials, kCredentialRedisPassword);
        }
    }
    if (const std::optional<ClusterOptions>& cluster = options.cluster) {
        if (cluster->redis.host.empty() || cluster->nodeName.empty() ||
            cluster->secretFile.empty()) {
            return UsageError{
                "--redis, --node-name, --cluster-listen and --cluster-secret-file (or a "
                "cluster-secret credential) go together"};
        }
        if (cluster->listen.address().is_unspecified()) {
            return UsageError{
                "--cluster-listen needs an address the other nodes can reach, not a wildcard"};
        }
        if (!cluster->redis.user.empty() && cluster->redisPasswordFile.empty()) {
            return UsageError{
                "a Redis user in --redis needs --redis-password-file (or a redis-password "
                "credential)"};
        }
        if (cluster->renewInterval >= cluster->registrationTtl) {
            return UsageError{"--cluster-renew-ms must be below --cluster-ttl-ms"};
        }
        // A renewal may take up to the Redis time-out to be answered; the
        // registrations must outlive it.
        if (cluster->renewInterval + cluster->redisTimeout >= cluster->registrationTtl) {
            return UsageError{
                "--cluster-ttl-ms must be above --cluster-renew-ms plus --redis-timeout-ms"};
        }
        if (cluster->retryMax < cluster->retryMin) {
            return UsageError{"--redis-retry-max-ms must not be below --redis-retry-ms"};
        }
    }
    return RunRelay{std::move(options)};
}

}  // namespace kelomar::relay
