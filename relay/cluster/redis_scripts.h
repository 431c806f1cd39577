// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cluster/cluster_metrics.h"
#include "cluster/redis_link.h"
#include "cluster/redis_reply.h"
#include "cluster/registry_scripts.h"
#include "cluster_options.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// The registry's scripts in Redis, run on a RedisLink, over these keys:
//   kelomar-relay:host:<host id>  = <node name>, with a TTL
//   kelomar-relay:node:<node>     = <its cluster address ADDR:PORT>, with a TTL
//                                   of two renewals and the Redis time-out
//                                   (at most the hosts' TTL)
//   channel kelomar-relay:hosts   <- "<host id> <node name>" on each new registration
// Each script runs whole in Redis, so that a registration, a renewal or a
// removal never interleaves with another node's. Each call checks the
// answer's shape itself; an error or an answer of another type counts as
// Redis being down (see RedisLink::command).
//
// Threading and lifetime as RegistryScripts says; its link is its own, made
// on `executor`, and `metrics` outlives it.
class RedisScripts final : public RegistryScripts {
  public:
    // `address`: this node's cluster address as stored, ADDR:PORT.
    RedisScripts(asio::any_io_executor executor, const ClusterOptions& options, std::string address,
                 ClusterMetrics& metrics);

    void start(Events events) override;
    bool up() const override;
    void fail(const std::string& why) override;
    bool worked() override;
    void stop() override;
    void close() override;

    void registerHost(const std::string& hostId, std::function<void(bool)> done) override;
    void renew(const std::vector<std::string>& hostIds,
               std::function<void(std::optional<Renewal>)> done) override;
    void unregisterHost(const std::string& hostId) override;
    void lookup(const std::string& hostId,
                std::function<void(std::optional<Holder>)> done) override;
    void holderOf(const std::string& hostId,
                  std::function<void(std::optional<std::string>)> done) override;
    void unregisterAll(const std::vector<std::string>& hostIds,
                       std::function<void()> done) override;

  private:
    void eval(const char* script, std::vector<std::string> keys, std::vector<std::string> args,
              std::vector<RedisReply::Type> expected, RedisLink::Answer done);
    // The keys of `hostIds`, after this node's own.
    std::vector<std::string> nodeAndHostKeys(const std::vector<std::string>& hostIds) const;

    std::shared_ptr<RedisLink> link_;
    std::string node_;
    std::string address_;
    std::string hostTtl_;  // in milliseconds, as Redis takes it
    std::string nodeTtl_;
};

}  // namespace kelomar::relay
