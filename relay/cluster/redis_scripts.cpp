// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_scripts.h"

#include <algorithm>

#include "cluster/redis_reply_limit.h"
#include "pipes/tcp_endpoint.h"

namespace kelomar::relay {
namespace {

// Turns the registry's calls into Lua scripts and plain reads sent over one Redis link, and the
// replies back into simple results. A host key holds a node's name and a node key holds that
// node's address, so finding where a host lives goes through both. Scripted calls build their keys
// and arguments, eval() lays them out as one command with the reply types it accepts, and a
// callback checks the reply before it runs `done`. Apart from the link, an object keeps only
// strings fixed at construction, so calls share no state here.
const std::string kHostPrefix = "kelomar-relay:host:";
const std::string kNodePrefix = "kelomar-relay:node:";
const std::string kChannel = "kelomar-relay:hosts";

// So that no call keeps Redis busy for long. A renewal's answer: an array of
// the node key's value and a position per host.
static_assert(1 + 1 + RegistryScripts::kMaxHosts <= RedisReplyLimit::kMaxValues);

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

// kRenew is given the length of this same prefix, 19, and cuts it off to publish the bare host id;
// a host key built any other way would be announced under a wrong name.
std::string hostKey(const std::string& hostId) {
    return kHostPrefix + hostId;
}

}  // namespace

// With the default options the node key gets min(2 * 5000 + 1000, 15000) = 11000 ms, and host keys
// 15000 ms. The address of a node that dies thus expires before its registrations can all have
// done so, and a lookup in between drops the one it finds.
RedisScripts::RedisScripts(asio::any_io_executor executor, const ClusterOptions& options,
                           std::string address, ClusterMetrics& metrics)
    : link_(std::make_shared<RedisLink>(std::move(executor), options, metrics)),
      node_(options.nodeName),
      address_(std::move(address)),
      hostTtl_(std::to_string(options.registrationTtl.count())),
      // A renewal may be answered as late as the Redis time-out, and the
      // next is sent only then: the node key must outlive that gap.
      nodeTtl_(std::to_string(
          std::min(2 * options.renewInterval + options.redisTimeout, options.registrationTtl)
              .count())) {}

void RedisScripts::start(Events events) {
    link_->start(kChannel, {std::move(events.up),
                            [registered = std::move(events.registered)](std::string payload) {
                                // Splits at the first space: "h1 relay-a" gives host "h1" and node
                                // "relay-a". A payload without a space is ignored, since anyone on
                                // the channel can publish one.
                                const std::size_t space = payload.find(' ');
                                if (space != std::string::npos) {
                                    registered(payload.substr(0, space), payload.substr(space + 1));
                                }
                            }});
}

bool RedisScripts::up() const {
    return link_->up();
}

void RedisScripts::fail(const std::string& why) {
    link_->fail(why);
}

bool RedisScripts::worked() {
    return link_->worked();
}

void RedisScripts::stop() {
    link_->stop();
}

void RedisScripts::close() {
    link_->close();
}

// The script sets the key whoever held it before. `done(false)` means only that no usable answer
// came: the script may still have run if the connection was lost after it was sent.
void RedisScripts::registerHost(const std::string& hostId, std::function<void(bool)> done) {
    eval(kRegister, {hostKey(hostId)}, {node_, hostTtl_, kChannel, hostId},
         {RedisReply::Type::integer},
         [done = std::move(done)](std::optional<RedisReply> reply) { done(reply.has_value()); });
}

// Also refreshes the node key when `hostIds` is empty, so a node without hosts keeps its address
// known. The count is captured because the positions in the reply are checked against it later.
void RedisScripts::renew(const std::vector<std::string>& hostIds,
                         std::function<void(std::optional<Renewal>)> done) {
    eval(kRenew, nodeAndHostKeys(hostIds),
         {node_, hostTtl_, address_, kChannel, std::to_string(kHostPrefix.size()), nodeTtl_},
         {RedisReply::Type::array},
         [count = hostIds.size(), done = std::move(done)](std::optional<RedisReply> reply) {
             if (!reply) {
                 done(std::nullopt);
                 return;
             }
             Renewal renewal;
             // The first element is nil when the node key had expired or was never set;
             // previousAddress then stays empty.
             if (!reply->elements.empty() &&
                 reply->elements.front().type == RedisReply::Type::text) {
                 renewal.previousAddress = reply->elements.front().text;
             }
             // Element 0 is the address, so positions start at 1.
             for (std::size_t i = 1; i < reply->elements.size(); ++i) {
                 const RedisReply& position = reply->elements[i];
                 // The script counts hosts from 1, `hostIds` from 0: the second host is KEYS[3],
                 // comes back as 2 and becomes index 1. A position of 0 wraps round to a huge
                 // value, which the check against `count` refuses.
                 const auto index = static_cast<std::size_t>(position.integer - 1);
                 if (position.type == RedisReply::Type::integer && index < count) {
                     renewal.lost.push_back(index);
                 }
             }
             done(std::move(renewal));
         });
}

// Comparing and deleting in one script keeps a registration that another node has made meanwhile.
// Nobody waits for the answer; if the command is lost, the key goes when its TTL ends.
void RedisScripts::unregisterHost(const std::string& hostId) {
    eval(kUnregister, {hostKey(hostId)}, {node_}, {RedisReply::Type::integer},
         [](std::optional<RedisReply>) {});
}

void RedisScripts::lookup(const std::string& hostId,
                          std::function<void(std::optional<Holder>)> done) {
    // Nil is expected too, because a script that returns false answers nil: an unknown host is a
    // normal result and must not count as Redis being down.
    eval(kLookup, {hostKey(hostId)}, {kNodePrefix},
         {RedisReply::Type::array, RedisReply::Type::nil},
         [done = std::move(done)](std::optional<RedisReply> reply) {
             // No answer, no registration and a malformed reply all end the same way for the
             // caller.
             if (!reply || reply->type != RedisReply::Type::array || reply->elements.size() != 2) {
                 done(std::nullopt);
                 return;
             }
             // The address is text that the holder stored, so it is parsed before use; nothing can
             // connect to port 0.
             const std::optional<tcp::endpoint> address = tcpEndpointOf(reply->elements[1].text);
             if (!address || address->port() == 0) {
                 done(std::nullopt);
                 return;
             }
             done(Holder{reply->elements[0].text, *address});
         });
}

// Looks at the host key alone, so it can name a node whose own key has expired, and removes
// nothing, unlike lookup().
void RedisScripts::holderOf(const std::string& hostId,
                            std::function<void(std::optional<std::string>)> done) {
    link_->command({"GET", hostKey(hostId)}, {RedisReply::Type::text, RedisReply::Type::nil},
                   [done = std::move(done)](std::optional<RedisReply> reply) {
                       if (reply && reply->type == RedisReply::Type::text) {
                           done(std::move(reply->text));
                       } else {
                           done(std::nullopt);
                       }
                   });
}

// The reply is ignored, so `done` also runs when Redis gave no answer, and the keys left behind
// then expire by their TTL.
void RedisScripts::unregisterAll(const std::vector<std::string>& hostIds,
                                 std::function<void()> done) {
    eval(kUnregisterAll, nodeAndHostKeys(hostIds), {node_}, {RedisReply::Type::integer},
         [done = std::move(done)](std::optional<RedisReply>) { done(); });
}

void RedisScripts::eval(const char* script, std::vector<std::string> keys,
                        std::vector<std::string> args, std::vector<RedisReply::Type> expected,
                        RedisLink::Answer done) {
    // EVAL takes the script, the number of keys, the keys, then the arguments; the number tells
    // Redis where KEYS ends and ARGV begins. registerHost() sends 1, one key and four arguments.
    std::vector<std::string> argv{"EVAL", script, std::to_string(keys.size())};
    argv.insert(argv.end(), std::make_move_iterator(keys.begin()),
                std::make_move_iterator(keys.end()));
    argv.insert(argv.end(), std::make_move_iterator(args.begin()),
                std::make_move_iterator(args.end()));
    link_->command(argv, std::move(expected), std::move(done));
}

// The node key comes first because the scripts take it as KEYS[1] and loop over hosts from
// KEYS[2]. The order of `hostIds` is kept, as renew() turns positions back into indexes of that
// list.
std::vector<std::string> RedisScripts::nodeAndHostKeys(
    const std::vector<std::string>& hostIds) const {
    std::vector<std::string> keys{kNodePrefix + node_};
    for (const std::string& hostId : hostIds) {
        keys.push_back(hostKey(hostId));
    }
    return keys;
}

}  // namespace kelomar::relay
