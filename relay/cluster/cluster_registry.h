// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "cluster/cluster_metrics.h"
#include "cluster/redis_reply.h"
#include "cluster_options.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class RedisConnection;

// A relay node's part of the registry in Redis that tells every node which
// node holds which host:
//   kelomar-relay:host:<host id>  = <node name>, with a TTL
//   kelomar-relay:node:<node>     = <its cluster address ADDR:PORT>, with a TTL
//                                   of two renewals and the Redis time-out
//                                   (at most the hosts' TTL)
//   channel kelomar-relay:hosts   <- "<host id> <node name>" on each new registration
// A host's control connection here registers it (the newest registration
// anywhere wins) and the registration is renewed while it stays open. A node
// that sees another node's registration of a host it holds checks the key,
// and if it is no longer its own closes its connection (`replaced`). A
// renewal finds the same when a message was missed. A node that dies stops
// renewing: its node key expires first, and a lookup drops a registration
// whose node key is gone; the rest expire with their own TTL. A renewal that
// finds another address in the node key logs that two nodes share a name. An answer that
// is an error or of the wrong shape counts as Redis being down.
//
// Every connection to Redis logs in first when the options hold a password;
// a refused login counts as Redis being down.
//
// When Redis cannot be reached the node says so once in its log and in
// kelomar_relay_redis_up, serves what meets on it, retries with back-off,
// and once back registers anew the hosts that came online meanwhile (the
// newest registrations), then renews every other host it holds (re-creating
// lost keys; a host meanwhile registered elsewhere is replaced here).
//
// Threading: runs on `executor` (serial); the public calls may come from any
// thread and are posted onto it, never run inline, so that a caller may hold
// its own lock (SharedState does). `replaced` runs there too. Lifetime:
// shared_ptr; stop() before the executor stops.
class ClusterRegistry : public std::enable_shared_from_this<ClusterRegistry> {
  public:
    using Replaced = std::function<void(const std::string& hostId)>;
    using Found = std::function<void(std::optional<tcp::endpoint> holder)>;

    // `address`: where other nodes reach this node's cluster port.
    ClusterRegistry(asio::any_io_executor executor, ClusterOptions options, tcp::endpoint address,
                    ClusterMetrics& metrics, Replaced replaced);
    ~ClusterRegistry();

    void start();
    // A control connection for `hostId` opens here: `registered` runs, on
    // the registry's strand, once Redis has the registration, refused it or
    // took longer than the Redis time-out to answer; at once while Redis is
    // down. (The connection is answered only then, so that no client hears
    // 4404 from another node once the host is connected.)
    void hostOnline(const std::string& hostId, std::function<void()> registered);
    // The control connection for `hostId` here has closed.
    void hostOffline(const std::string& hostId);
    // The cluster address of another live node that holds `hostId`;
    // std::nullopt when none does, when this node does, or when Redis does
    // not answer within the Redis time-out.
    void lookup(const std::string& hostId, Found found);
    // Removes this node's registrations, then runs `done` (at once when Redis
    // is unreachable).
    void stop(std::function<void()> done);
    // Drops the connections to Redis at once and removes nothing: for when
    // the executor no longer runs, before it is destroyed.
    void abandon();

  private:
    void connect();
    void onResolved(const boost::system::error_code& error, tcp::resolver::results_type results);
    // A connection came up (logged in), or went; `why`, when Redis said.
    void onConnectionState(bool up, const std::string& why);
    // Redis is as good as gone; `why`, when not empty, goes into the log.
    void markDown(const std::string& why);
    void retryLater();
    void renewSoon();
    void onRenewTimer(const boost::system::error_code& error);
    // Renews (or re-creates) every registration held here and the node key.
    void renewAll();
    // A renewal found `previous` in this node's key: another node's address
    // means that two nodes share this node's name, which is logged once.
    void checkNodeKey(const RedisReply& previous);
    // A renewal was answered: Redis works.
    void renewed();
    void onMessage(const std::string& payload);
    // SET + PUBLISH of a host held here; it stays among unregistered_ until
    // Redis has taken it. `registered`, if any, as hostOnline() says.
    void registerHost(const std::string& hostId, std::uint64_t generation,
                      std::function<void()> registered = {});
    // Whether `generation` is still this node's registration of `hostId`.
    bool current(const std::string& hostId, std::uint64_t generation) const;
    // Closes the connection of `hostId` here unless it was registered anew
    // since `generation` was read.
    void replaceIfCurrent(const std::string& hostId, std::uint64_t generation);

    using Answer = std::function<void(std::optional<RedisReply>)>;
    // Sends a command: `done` gets the answer when its type is among
    // `expected`; otherwise std::nullopt, and Redis is taken for down.
    void command(const std::vector<std::string>& argv, std::vector<RedisReply::Type> expected,
                 Answer done);
    void eval(const char* script, std::vector<std::string> keys, std::vector<std::string> args,
              std::vector<RedisReply::Type> expected, Answer done);
    std::string hostKey(const std::string& hostId) const;

    asio::any_io_executor executor_;
    ClusterOptions options_;
    std::string address_;  // ADDR:PORT as stored in Redis
    ClusterMetrics& metrics_;
    Replaced replaced_;
    tcp::resolver resolver_;
    asio::steady_timer retryTimer_;
    asio::steady_timer renewTimer_;
    std::shared_ptr<RedisConnection> commands_;
    std::shared_ptr<RedisConnection> subscriber_;
    // Every host held here, with the generation of its latest registration:
    // an answer about an older one must not close the newer connection.
    std::unordered_map<std::string, std::uint64_t> held_;
    std::uint64_t generation_ = 0;
    // Held here but not yet confirmed in Redis (it was down, or is slow).
    std::unordered_set<std::string> unregistered_;
    std::chrono::milliseconds retry_;
    int connected_ = 0;                                // of the two connections
    int renewsPending_ = 0;                            // renewals sent and not yet answered
    std::chrono::steady_clock::time_point renewSent_;  // of the latest renewal
    bool up_ = false;
    bool downLogged_ = false;
    bool announced_ = false;  // the first registration was logged
    bool duplicateLogged_ = false;
    bool stopping_ = false;
};

}  // namespace kelomar::relay
