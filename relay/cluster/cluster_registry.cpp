// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_registry.h"

#include <algorithm>
#include <sstream>

#include "cluster/redis_connection.h"
#include "cluster/redis_reply_limit.h"
#include "common/host_port.h"
#include "event_log.h"

namespace kelomar::relay {
namespace {

const std::string kHostPrefix = "kelomar-relay:host:";
const std::string kNodePrefix = "kelomar-relay:node:";
const std::string kChannel = "kelomar-relay:hosts";

// Hosts renewed per script call, so that no call keeps Redis busy for long.
constexpr std::size_t kRenewBatch = 500;
// A renewal's answer: an array of the node key's value and a position per host.
static_assert(1 + 1 + kRenewBatch <= RedisReplyLimit::kMaxValues);

// KEYS[1] host key; ARGV node, ttl, channel, host id. The newest wins.
constexpr const char* kRegister = R"(
redis.call('SET', KEYS[1], ARGV[1], 'PX', ARGV[2])
redis.call('PUBLISH', ARGV[3], ARGV[4] .. ' ' .. ARGV[1])
return 1)";

// KEYS[1] node key, then host keys; ARGV node, ttl, address, channel, host
// key prefix length, node key ttl. Returns the address the node key held
// before (nil when none), then the positions of the hosts another node
// holds.
constexpr const char* kRenew = R"(
local lost = {redis.call('GET', KEYS[1])}
redis.call('SET', KEYS[1], ARGV[3], 'PX', ARGV[6])
for i = 2, #KEYS do
  local holder = redis.call('GET', KEYS[i])
  if holder == ARGV[1] then
    redis.call('PEXPIRE', KEYS[i], ARGV[2])
  elseif not holder then
    redis.call('SET', KEYS[i], ARGV[1], 'PX', ARGV[2])
    redis.call('PUBLISH', ARGV[4], string.sub(KEYS[i], tonumber(ARGV[5]) + 1) .. ' ' .. ARGV[1])
  else
    lost[#lost + 1] = i - 1
  end
end
return lost)";

// KEYS[1] host key; ARGV node. Only this node's own registration goes.
constexpr const char* kUnregister = R"(
if redis.call('GET', KEYS[1]) == ARGV[1] then redis.call('DEL', KEYS[1]) end
return 0)";

// KEYS[1] host key; ARGV node key prefix. A registration whose node is gone
// is dropped.
constexpr const char* kLookup = R"(
local holder = redis.call('GET', KEYS[1])
if not holder then return false end
local address = redis.call('GET', ARGV[1] .. holder)
if not address then
  redis.call('DEL', KEYS[1])
  return false
end
return {holder, address})";

// KEYS[1] node key, then host keys; ARGV node. Only this node's own
// registrations go.
constexpr const char* kUnregisterAll = R"(
redis.call('DEL', KEYS[1])
for i = 2, #KEYS do
  if redis.call('GET', KEYS[i]) == ARGV[1] then redis.call('DEL', KEYS[i]) end
end
return 0)";

std::string endpointText(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

std::optional<tcp::endpoint> parseEndpoint(const std::string& text) {
    const std::optional<HostPort> parts = HostPort::parse(text);
    if (!parts || parts->port == 0) {
        return std::nullopt;
    }
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(parts->host, error);
    if (error) {
        return std::nullopt;
    }
    return tcp::endpoint(address, parts->port);
}

}  // namespace

ClusterRegistry::ClusterRegistry(asio::any_io_executor executor, ClusterOptions options,
                                 tcp::endpoint address, ClusterMetrics& metrics, Replaced replaced)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      address_(endpointText(address)),
      metrics_(metrics),
      replaced_(std::move(replaced)),
      resolver_(executor_),
      retryTimer_(executor_),
      renewTimer_(executor_),
      retry_(options_.retryMin) {}

ClusterRegistry::~ClusterRegistry() = default;

void ClusterRegistry::start() {
    asio::dispatch(executor_, [self = shared_from_this()] { self->connect(); });
}

void ClusterRegistry::connect() {
    if (stopping_) {
        return;
    }
    connected_ = 0;
    resolver_.async_resolve(
        options_.redis.host, std::to_string(options_.redis.port),
        beast::bind_front_handler(&ClusterRegistry::onResolved, shared_from_this()));
}

void ClusterRegistry::onResolved(const boost::system::error_code& error,
                                 tcp::resolver::results_type results) {
    if (stopping_) {
        return;
    }
    if (error || results.empty()) {
        markDown({});
        return;
    }
    const tcp::endpoint redis = results.begin()->endpoint();
    auto state = [weak = weak_from_this()](bool up, const std::string& why) {
        if (const auto self = weak.lock()) {
            self->onConnectionState(up, why);
        }
    };
    const RedisLogin login{options_.redis.user, options_.redisPassword};
    commands_ = std::make_shared<RedisConnection>(executor_, login, state);
    subscriber_ = std::make_shared<RedisConnection>(executor_, login, state);
    commands_->open(redis.address(), redis.port(), options_.redisTimeout);
    subscriber_->open(redis.address(), redis.port(), options_.redisTimeout);
}

void ClusterRegistry::onConnectionState(bool up, const std::string& why) {
    if (stopping_) {
        return;
    }
    if (!up) {
        markDown(why);
        return;
    }
    if (++connected_ < 2) {
        return;
    }
    subscriber_->subscribe(kChannel, [weak = weak_from_this()](std::string payload) {
        if (const auto self = weak.lock()) {
            self->onMessage(payload);
        }
    });
    up_ = true;
    renewsPending_ = 0;
    // Hosts that came online meanwhile are the newest registrations: they
    // take their keys before a renewal could find an older one elsewhere.
    for (const auto& [hostId, generation] : held_) {
        if (unregistered_.count(hostId) != 0) {
            registerHost(hostId, generation);
        }
    }
    renewAll();
    renewSoon();
}

void ClusterRegistry::markDown(const std::string& why) {
    const bool wasUp = std::exchange(up_, false);
    metrics_.redisUp(false);
    renewTimer_.cancel();
    // Both go: the node starts again from a clean pair.
    if (commands_) {
        std::exchange(commands_, nullptr)->close();
    }
    if (subscriber_) {
        std::exchange(subscriber_, nullptr)->close();
    }
    if (!std::exchange(downLogged_, true)) {
        logEvent(std::string("registry ") + (wasUp ? "lost" : "unreachable") + " at redis " +
                 options_.redis.host + ":" + std::to_string(options_.redis.port) +
                 (why.empty() ? "" : " (" + why + ")") +
                 "; serving the connections that meet on this node, retrying");
    }
    retryLater();
}

void ClusterRegistry::retryLater() {
    if (stopping_) {
        return;
    }
    retryTimer_.expires_after(retry_);
    retry_ = std::min(retry_ * 2, options_.retryMax);
    retryTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (const auto self = weak.lock(); self && !error) {
            self->connect();
        }
    });
}

void ClusterRegistry::renewSoon() {
    renewTimer_.expires_after(options_.renewInterval);
    renewTimer_.async_wait(
        beast::bind_front_handler(&ClusterRegistry::onRenewTimer, shared_from_this()));
}

void ClusterRegistry::onRenewTimer(const boost::system::error_code& error) {
    if (error || !up_ || stopping_) {
        return;
    }
    if (renewsPending_ > 0) {
        // No answer within the Redis time-out: as good as gone. A slower
        // one only delays the next renewal.
        if (std::chrono::steady_clock::now() - renewSent_ > options_.redisTimeout) {
            markDown("no answer in time");
        } else {
            renewSoon();
        }
        return;
    }
    renewAll();
    renewSoon();
}

void ClusterRegistry::renewAll() {
    renewSent_ = std::chrono::steady_clock::now();
    std::vector<std::pair<std::string, std::uint64_t>> hosts(held_.begin(), held_.end());
    // A renewal may be answered as late as the Redis time-out, and the next
    // is sent only then: the node key must outlive that gap.
    const auto nodeTtl =
        std::min(2 * options_.renewInterval + options_.redisTimeout, options_.registrationTtl);
    std::size_t first = 0;
    do {
        const std::size_t count = std::min(kRenewBatch, hosts.size() - first);
        std::vector<std::string> keys{kNodePrefix + options_.nodeName};
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back(hostKey(hosts[first + i].first));
        }
        std::vector<std::pair<std::string, std::uint64_t>> batch(
            hosts.begin() + static_cast<std::ptrdiff_t>(first),
            hosts.begin() + static_cast<std::ptrdiff_t>(first + count));
        ++renewsPending_;
        eval(kRenew, std::move(keys),
             {options_.nodeName, std::to_string(options_.registrationTtl.count()), address_,
              kChannel, std::to_string(kHostPrefix.size()), std::to_string(nodeTtl.count())},
             {RedisReply::Type::array},
             [weak = weak_from_this(), batch = std::move(batch)](std::optional<RedisReply> reply) {
                 const auto self = weak.lock();
                 if (!self || !reply) {
                     return;
                 }
                 --self->renewsPending_;
                 if (!reply->elements.empty()) {
                     self->checkNodeKey(reply->elements.front());
                 }
                 self->renewed();
                 for (std::size_t i = 1; i < reply->elements.size(); ++i) {
                     const RedisReply& position = reply->elements[i];
                     const auto index = static_cast<std::size_t>(position.integer - 1);
                     if (position.type == RedisReply::Type::integer && index < batch.size()) {
                         self->replaceIfCurrent(batch[index].first, batch[index].second);
                     }
                 }
             });
        first += count;
    } while (first < hosts.size());
}

void ClusterRegistry::checkNodeKey(const RedisReply& previous) {
    // Before this node's first renewal the key may still be a predecessor's
    // of the same name; after it, only a node alive now can have written it.
    if (announced_ && !duplicateLogged_ && previous.type == RedisReply::Type::text &&
        previous.text != address_) {
        duplicateLogged_ = true;
        logEvent("another node named " + options_.nodeName + " runs at " +
                 escapedForLog(std::string_view(previous.text).substr(0, 100)) +
                 ": each node needs a name of its own, or other nodes cannot find the hosts "
                 "held here");
    }
}

void ClusterRegistry::renewed() {
    // Up only once Redis does its work: a connection that takes commands
    // but refuses them is no registry.
    metrics_.redisUp(true);
    retry_ = options_.retryMin;
    if (std::exchange(downLogged_, false)) {
        logEvent("registry reachable again; this node's hosts registered");
    } else if (!std::exchange(announced_, true)) {
        logEvent("cluster node " + options_.nodeName + " registered at " + address_);
    }
}

void ClusterRegistry::hostOnline(const std::string& hostId, std::function<void()> registered) {
    asio::post(executor_,
               [self = shared_from_this(), hostId, registered = std::move(registered)]() mutable {
                   const std::uint64_t generation = ++self->generation_;
                   self->held_[hostId] = generation;
                   self->unregistered_.insert(hostId);
                   if (self->up_) {
                       self->registerHost(hostId, generation, std::move(registered));
                   } else {
                       // Registered first thing when Redis is back; nothing to wait for.
                       registered();
                   }
               });
}

void ClusterRegistry::registerHost(const std::string& hostId, std::uint64_t generation,
                                   std::function<void()> registered) {
    // Whichever comes first, the answer or the time-out, lets the host in.
    auto waiting = std::make_shared<std::function<void()>>(std::move(registered));
    std::shared_ptr<asio::steady_timer> timer;  // only when someone waits
    if (*waiting) {
        timer = std::make_shared<asio::steady_timer>(executor_);
        timer->expires_after(options_.redisTimeout);
        timer->async_wait([waiting](const boost::system::error_code& error) {
            if (!error && *waiting) {
                std::exchange(*waiting, nullptr)();
            }
        });
    }
    eval(kRegister, {hostKey(hostId)},
         {options_.nodeName, std::to_string(options_.registrationTtl.count()), kChannel, hostId},
         {RedisReply::Type::integer},
         [weak = weak_from_this(), hostId, generation, timer,
          waiting](std::optional<RedisReply> reply) {
             if (timer) {
                 timer->cancel();
             }
             if (*waiting) {
                 std::exchange(*waiting, nullptr)();
             }
             const auto self = weak.lock();
             if (self && reply && self->current(hostId, generation)) {
                 self->unregistered_.erase(hostId);
             }
         });
}

bool ClusterRegistry::current(const std::string& hostId, std::uint64_t generation) const {
    const auto found = held_.find(hostId);
    return found != held_.end() && found->second == generation;
}

void ClusterRegistry::replaceIfCurrent(const std::string& hostId, std::uint64_t generation) {
    if (current(hostId, generation)) {
        replaced_(hostId);
    }
}

void ClusterRegistry::hostOffline(const std::string& hostId) {
    asio::post(executor_, [self = shared_from_this(), hostId] {
        self->held_.erase(hostId);
        self->unregistered_.erase(hostId);
        if (self->up_) {
            self->eval(kUnregister, {self->hostKey(hostId)}, {self->options_.nodeName},
                       {RedisReply::Type::integer}, [](std::optional<RedisReply>) {});
        }
    });
}

void ClusterRegistry::onMessage(const std::string& payload) {
    const std::size_t space = payload.find(' ');
    if (space == std::string::npos) {
        return;
    }
    const std::string hostId = payload.substr(0, space);
    const auto held = held_.find(hostId);
    if (payload.substr(space + 1) == options_.nodeName || held == held_.end() || !up_) {
        return;
    }
    // Another node registered a host held here. The key, read after this
    // node's own registration on the same connection, says which came last;
    // a registration made here after the read is newer still.
    command({"GET", hostKey(hostId)}, {RedisReply::Type::text, RedisReply::Type::nil},
            [weak = weak_from_this(), hostId,
             generation = held->second](std::optional<RedisReply> reply) {
                const auto self = weak.lock();
                if (self && reply && reply->type == RedisReply::Type::text &&
                    reply->text != self->options_.nodeName) {
                    self->replaceIfCurrent(hostId, generation);
                }
            });
}

void ClusterRegistry::lookup(const std::string& hostId, Found found) {
    asio::post(executor_, [self = shared_from_this(), hostId, found = std::move(found)] {
        if (!self->up_) {
            found(std::nullopt);
            return;
        }
        // Whichever comes first, the answer or the time-out, is the one used.
        auto timer = std::make_shared<asio::steady_timer>(self->executor_);
        auto answered = std::make_shared<Found>(std::move(found));
        timer->expires_after(self->options_.redisTimeout);
        timer->async_wait([answered](const boost::system::error_code& error) {
            if (!error && *answered) {
                std::exchange(*answered, nullptr)(std::nullopt);
            }
        });
        self->eval(
            kLookup, {self->hostKey(hostId)}, {kNodePrefix},
            {RedisReply::Type::array, RedisReply::Type::nil},
            [weak = self->weak_from_this(), timer, answered](std::optional<RedisReply> reply) {
                timer->cancel();
                if (!*answered) {
                    return;
                }
                std::optional<tcp::endpoint> holder;
                const auto registry = weak.lock();
                if (registry && reply && reply->type == RedisReply::Type::array &&
                    reply->elements.size() == 2 &&
                    reply->elements[0].text != registry->options_.nodeName) {
                    holder = parseEndpoint(reply->elements[1].text);
                }
                std::exchange(*answered, nullptr)(holder);
            });
    });
}

void ClusterRegistry::stop(std::function<void()> done) {
    asio::post(executor_, [self = shared_from_this(), done = std::move(done)]() mutable {
        self->stopping_ = true;
        self->retryTimer_.cancel();
        self->renewTimer_.cancel();
        self->resolver_.cancel();
        if (!self->up_) {
            done();
            return;
        }
        // In batches, as renewals are; each names the node key too.
        const std::string nodeKey = kNodePrefix + self->options_.nodeName;
        std::vector<std::vector<std::string>> batches{{nodeKey}};
        for (const auto& held : self->held_) {
            if (batches.back().size() > kRenewBatch) {
                batches.push_back({nodeKey});
            }
            batches.back().push_back(self->hostKey(held.first));
        }
        // Each batch is answered, if only with Redis gone: the last answer ends it.
        auto unanswered = std::make_shared<std::size_t>(batches.size());
        auto finished = std::make_shared<std::function<void()>>(std::move(done));
        for (std::vector<std::string>& keys : batches) {
            self->eval(kUnregisterAll, std::move(keys), {self->options_.nodeName},
                       {RedisReply::Type::integer},
                       [self, unanswered, finished](std::optional<RedisReply>) {
                           if (--*unanswered == 0) {
                               self->abandon();
                               (*finished)();
                           }
                       });
        }
    });
}

void ClusterRegistry::abandon() {
    stopping_ = true;
    up_ = false;
    retryTimer_.cancel();
    renewTimer_.cancel();
    resolver_.cancel();
    if (commands_) {
        std::exchange(commands_, nullptr)->close();
    }
    if (subscriber_) {
        std::exchange(subscriber_, nullptr)->close();
    }
}

void ClusterRegistry::eval(const char* script, std::vector<std::string> keys,
                           std::vector<std::string> args, std::vector<RedisReply::Type> expected,
                           Answer done) {
    std::vector<std::string> argv{"EVAL", script, std::to_string(keys.size())};
    argv.insert(argv.end(), std::make_move_iterator(keys.begin()),
                std::make_move_iterator(keys.end()));
    argv.insert(argv.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    command(argv, std::move(expected), std::move(done));
}

void ClusterRegistry::command(const std::vector<std::string>& argv,
                              std::vector<RedisReply::Type> expected, Answer done) {
    // An error (out of memory, a read-only replica, a busy script) or an
    // answer of another shape means the command did not do its work: Redis
    // is as good as down until a fresh connection works again.
    commands_->command(argv, [weak = weak_from_this(),
                              connection = std::weak_ptr<RedisConnection>(commands_),
                              expected = std::move(expected),
                              done = std::move(done)](std::optional<RedisReply> reply) {
        const auto self = weak.lock();
        if (reply && std::find(expected.begin(), expected.end(), reply->type) == expected.end()) {
            if (self && !self->stopping_ && self->commands_ == connection.lock()) {
                self->markDown(reply->type == RedisReply::Type::error
                                   ? "it answered: " +
                                         escapedForLog(std::string_view(reply->text).substr(0, 200))
                                   : "it answered in an unexpected form");
            }
            reply.reset();
        }
        done(std::move(reply));
    });
}

std::string ClusterRegistry::hostKey(const std::string& hostId) const {
    return kHostPrefix + hostId;
}

}  // namespace kelomar::relay
