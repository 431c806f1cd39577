// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_link.h"

#include <algorithm>

#include "event_log.h"

namespace kelomar::relay {

// Keeps a pair of Redis connections, one for commands and one for the channel's messages, and
// makes a new pair when either fails. An attempt resolves the host, opens both and, once both are
// logged in, subscribes and calls events_.up. Failures meet in fail, which closes the pair and
// arms the retry timer, whose handler connects again. stop and close end this for good, since
// nothing clears stopped_.
RedisLink::RedisLink(asio::any_io_executor executor, const ClusterOptions& options,
                     ClusterMetrics& metrics)
    : executor_(std::move(executor)),
      redis_(options.redis),
      login_{options.redis.user, options.redisPassword},
      timeout_(options.redisTimeout),
      retryMin_(options.retryMin),
      retryMax_(options.retryMax),
      metrics_(metrics),
      resolver_(executor_),
      retryTimer_(executor_),
      retry_(options.retryMin) {}

RedisLink::~RedisLink() = default;

void RedisLink::start(std::string channel, Events events) {
    channel_ = std::move(channel);
    events_ = std::move(events);
    // Needs the link to be owned by a shared_ptr already, as connect calls shared_from_this; the
    // constructor could not do this.
    connect();
}

void RedisLink::connect() {
    if (stopped_) {
        return;
    }
    // Each pair counts from zero: with a 1 left from a pair that came half up, the first login of
    // the next would pass for both.
    connected_ = 0;
    resolver_.async_resolve(redis_.host, std::to_string(redis_.port),
                            beast::bind_front_handler(&RedisLink::onResolved, shared_from_this()));
}

void RedisLink::onResolved(const boost::system::error_code& error,
                           tcp::resolver::results_type results) {
    if (stopped_) {
        return;
    }
    if (error || results.empty()) {
        fail({});
        return;
    }
    const tcp::endpoint redis = results.begin()->endpoint();
    // Shared by both connections, and weak because the link owns them: a shared_ptr here would be
    // a cycle.
    auto state = [weak = weak_from_this()](bool up, const std::string& why) {
        if (const auto self = weak.lock()) {
            self->onConnectionState(up, why);
        }
    };
    commands_ = std::make_shared<RedisConnection>(executor_, login_, state);
    subscriber_ = std::make_shared<RedisConnection>(executor_, login_, state);
    commands_->open(redis.address(), redis.port(), timeout_);
    subscriber_->open(redis.address(), redis.port(), timeout_);
}

void RedisLink::onConnectionState(bool up, const std::string& why) {
    if (stopped_) {
        return;
    }
    if (!up) {
        fail(why);
        return;
    }
    if (++connected_ < 2) {
        return;
    }
    subscriber_->subscribe(channel_, [weak = weak_from_this()](std::string payload) {
        if (const auto self = weak.lock()) {
            self->events_.message(std::move(payload));
        }
    });
    // Means that both logged in, not that Redis confirmed the subscription; a refusal comes later
    // as a loss, through onConnectionState.
    up_ = true;
    events_.up();
}

void RedisLink::command(const std::vector<std::string>& argv,
                        std::vector<RedisReply::Type> expected, Answer done) {
    if (!commands_) {
        asio::post(executor_, [done = std::move(done)] { done(std::nullopt); });
        return;
    }
    commands_->command(argv, [weak = weak_from_this(),
                              connection = std::weak_ptr<RedisConnection>(commands_),
                              expected = std::move(expected),
                              done = std::move(done)](std::optional<RedisReply> reply) {
        const auto self = weak.lock();
        if (reply && std::find(expected.begin(), expected.end(), reply->type) == expected.end()) {
            // A late answer from an earlier pair must not bring down the pair that replaced it.
            if (self && !self->stopped_ && self->commands_ == connection.lock()) {
                self->fail(reply->type == RedisReply::Type::error
                               ? "it answered: " +
                                     escapedForLog(std::string_view(reply->text).substr(0, 200))
                               : "it answered in an unexpected form");
            }
            reply.reset();
        }
        // Runs even when the link is gone or has just failed; an answer of a type not in
        // `expected` arrives as std::nullopt.
        done(std::move(reply));
    });
}

void RedisLink::fail(const std::string& why) {
    if (stopped_) {
        return;
    }
    const bool wasUp = std::exchange(up_, false);
    metrics_.redisUp(false);
    // Both go: the node starts again from a clean pair.
    closeConnections();
    // One line per outage: the flag stays set through failed retries until worked clears it.
    if (!std::exchange(downLogged_, true)) {
        logEvent(std::string("registry ") + (wasUp ? "lost" : "unreachable") + " at redis " +
                 redis_.host + ":" + std::to_string(redis_.port) +
                 (why.empty() ? "" : " (" + why + ")") +
                 "; serving the connections that meet on this node, retrying");
    }
    retryLater();
}

void RedisLink::retryLater() {
    // Waits the current delay, then doubles it for next time: a minimum of 1 s and a maximum of 5
    // s give 1, 2, 4, 5, 5 s. Setting the expiry cancels a wait still pending, so one retry at
    // most is due.
    retryTimer_.expires_after(retry_);
    retry_ = std::min(retry_ * 2, retryMax_);
    retryTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (const auto self = weak.lock(); self && !error) {
            self->connect();
        }
    });
}

bool RedisLink::worked() {
    // Up only once Redis does its work: a connection that takes commands
    // but refuses them is no registry.
    metrics_.redisUp(true);
    retry_ = retryMin_;
    // True only on the first call after fail logged an outage.
    return std::exchange(downLogged_, false);
}

void RedisLink::stop() {
    // Leaves open connections in place, so commands can still be answered, but fail, connect and
    // state changes do nothing from here on.
    stopped_ = true;
    retryTimer_.cancel();
    resolver_.cancel();
}

void RedisLink::close() {
    stop();
    up_ = false;
    closeConnections();
}

void RedisLink::closeConnections() {
    if (commands_) {
        // The member is emptied before close runs, so a command issued from then on finds no
        // connection and is answered with std::nullopt.
        std::exchange(commands_, nullptr)->close();
    }
    if (subscriber_) {
        std::exchange(subscriber_, nullptr)->close();
    }
}

}  // namespace kelomar::relay
