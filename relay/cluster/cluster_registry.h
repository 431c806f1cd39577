// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cluster/cluster_metrics.h"
#include "cluster/registry_scripts.h"
#include "cluster_options.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// A relay node's part of the registry in Redis that tells every node which
// node holds which host (the keys and scripts: RedisScripts). A host's
// control connection here registers it (the newest registration anywhere
// wins) and the registration is renewed while it stays open. A node that
// sees another node's registration of a host it holds checks the key, and
// if it is no longer its own closes its connection (`replaced`). A renewal
// finds the same when a message was missed. A node that dies stops
// renewing: its node key expires first, and a lookup drops a registration
// whose node key is gone; the rest expire with their own TTL. A renewal
// that finds another address in the node key logs that two nodes share a
// name. Every registration made here has a generation, so that an answer
// about an older one, however late, never closes the newer connection.
//
// When Redis cannot be reached (see RedisLink) the node serves what meets
// on it, and once Redis is back registers anew the hosts that came online
// meanwhile (the newest registrations), then renews every other host it
// holds (re-creating lost keys; a host meanwhile registered elsewhere is
// replaced here). A renewal unanswered within the Redis time-out counts as
// Redis gone.
//
// Threading: runs on `executor` (serial); the public calls but abandon()
// may come from any thread and are posted onto it, never run inline, so
// that a caller may hold its own lock (SharedState does). `replaced` runs
// there too. Lifetime: shared_ptr; stop() before the executor stops.
class ClusterRegistry : public std::enable_shared_from_this<ClusterRegistry> {
  public:
    using Replaced = std::function<void(const std::string& hostId)>;
    using Found = std::function<void(std::optional<tcp::endpoint> holder)>;

    // `address`: where other nodes reach this node's cluster port.
    ClusterRegistry(asio::any_io_executor executor, ClusterOptions options, tcp::endpoint address,
                    ClusterMetrics& metrics, Replaced replaced);
    // As above, with Redis reached through `scripts` (a test's own), which
    // runs on `executor` too.
    ClusterRegistry(asio::any_io_executor executor, ClusterOptions options, tcp::endpoint address,
                    std::shared_ptr<RegistryScripts> scripts, Replaced replaced);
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
    // A host held here: its latest registration, and whether Redis has it.
    struct Held {
        std::uint64_t generation = 0;
        bool inRedis = false;
    };
    // Hosts named together, each with the generation it was named with.
    using Batch = std::vector<std::pair<std::string, std::uint64_t>>;

    // Redis is reachable (again).
    void onUp();
    // Another node, `node`, registered `hostId`.
    void onRegistered(const std::string& hostId, const std::string& node);
    void renewSoon();
    void onRenewTimer(const boost::system::error_code& error);
    // Renews (or re-creates) every registration held here and the node key.
    void renewAll();
    void onRenewed(const Batch& batch, const RegistryScripts::Renewal& renewal);
    // A renewal found `previous` in this node's key: another node's address
    // means that two nodes share this node's name, which is logged once.
    void checkNodeKey(const std::optional<std::string>& previous);
    // Registers a host held here; it is not inRedis until Redis has taken
    // it. `registered`, if any, as hostOnline() says.
    void registerHost(const std::string& hostId, std::uint64_t generation,
                      std::function<void()> registered = {});
    // `hostId` as held here, if `generation` is still its registration.
    Held* current(const std::string& hostId, std::uint64_t generation);
    // Closes the connection of `hostId` here unless it was registered anew
    // since `generation` was read.
    void replaceIfCurrent(const std::string& hostId, std::uint64_t generation);

    asio::any_io_executor executor_;
    ClusterOptions options_;
    std::string address_;  // ADDR:PORT as stored in Redis
    std::shared_ptr<RegistryScripts> scripts_;
    Replaced replaced_;
    asio::steady_timer renewTimer_;
    std::unordered_map<std::string, Held> held_;
    std::uint64_t generation_ = 0;
    int renewsPending_ = 0;                            // renewals sent and not yet answered
    std::chrono::steady_clock::time_point renewSent_;  // of the latest renewal
    bool announced_ = false;                           // the first registration was logged
    bool duplicateLogged_ = false;
    bool stopping_ = false;
};

}  // namespace kelomar::relay
