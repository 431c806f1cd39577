// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/cluster_metrics.h"
#include "cluster/redis_connection.h"
#include "cluster/redis_reply.h"
#include "cluster_options.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// A relay node's link to Redis: two connections, one for commands and one
// subscribed to a channel, made (and logged in) together and given up
// together. It resolves the Redis host, opens both (each logs in first
// when the options hold a password), subscribes, and says when the pair is
// up. When either connection is lost, or an answer shows
// that Redis does not do its work (a refused login among them), it closes both, says so once in the
// log and in kelomar_relay_redis_up, and makes a new pair after a back-off (from the options'
// retryMin, doubled up to retryMax) until one is up; it counts as reachable again only once its
// owner says Redis did its work.
//
// Threading: every call and every event on `executor` (serial); events are
// posted, never run inside a call. Lifetime: shared_ptr, owned by one
// object; its callbacks hold it weakly. `metrics` outlives it.
class RedisLink : public std::enable_shared_from_this<RedisLink> {
  public:
    struct Events {
        // Both connections are up and the subscription is sent: at the
        // start, and again after each outage.
        std::function<void()> up;
        // A message published on the channel: its payload.
        std::function<void(std::string payload)> message;
    };
    // std::nullopt: no answer (Redis down, the connection lost or closed),
    // or an answer of none of the types asked for.
    using Answer = RedisConnection::Callback;

    RedisLink(asio::any_io_executor executor, const ClusterOptions& options,
              ClusterMetrics& metrics);
    ~RedisLink();
    RedisLink(const RedisLink&) = delete;
    RedisLink& operator=(const RedisLink&) = delete;

    // Starts connecting; subscribes to `channel` on every new pair.
    void start(std::string channel, Events events);
    // Whether a pair is up now.
    bool up() const { return up_; }
    // Sends one command on the commands connection. `done` gets the answer
    // when its type is among `expected`. An answer of another type (an
    // error: out of memory, a read-only replica, a busy script) means the
    // command did not do its work: Redis counts as down, unless the answer
    // came on a pair already given up.
    void command(const std::vector<std::string>& argv, std::vector<RedisReply::Type> expected,
                 Answer done);
    // Redis is as good as gone (`why` goes into the log): a new pair after
    // the back-off.
    void fail(const std::string& why);
    // Redis did its work: reachable, and the back-off starts over. True when
    // this ends an outage that the log told of.
    bool worked();
    // No more reconnections, outages or `up` events: what was sent still
    // gets its answer, and messages still come, until close().
    void stop();
    // stop(), and drops both connections at once; what is owed is answered
    // with std::nullopt.
    void close();

  private:
    void connect();
    void onResolved(const boost::system::error_code& error, tcp::resolver::results_type results);
    // A connection came up (logged in), or went; `why`, when Redis said.
    void onConnectionState(bool up, const std::string& why);
    void retryLater();
    void closeConnections();

    asio::any_io_executor executor_;
    RedisAddress redis_;
    RedisLogin login_;
    std::chrono::milliseconds timeout_;
    std::chrono::milliseconds retryMin_;
    std::chrono::milliseconds retryMax_;
    ClusterMetrics& metrics_;
    std::string channel_;
    Events events_;
    tcp::resolver resolver_;
    asio::steady_timer retryTimer_;
    std::shared_ptr<RedisConnection> commands_;
    std::shared_ptr<RedisConnection> subscriber_;
    std::chrono::milliseconds retry_;
    int connected_ = 0;  // of the two connections
    bool up_ = false;
    bool downLogged_ = false;
    bool stopped_ = false;
};

}  // namespace kelomar::relay
