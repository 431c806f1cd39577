// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_registry.h"

#include <sstream>

#include "cluster/first_of.h"
#include "cluster/redis_scripts.h"
#include "event_log.h"

namespace kelomar::relay {
namespace {

// Keeps held_, the hosts connected here, in step with their keys in Redis, and answers where other
// hosts are held. hostOnline(), hostOffline(), lookup() and stop() post their work onto the
// executor, so held_ and the counters need no lock. While Redis is up, onRenewTimer() keeps a
// renewal cycle going; the cycle ends when Redis is lost and onUp() starts it again. Answers about
// hosts held here arrive later, so they carry the generation they were asked for and act through
// current(), which rejects an outdated one.
std::string endpointText(const tcp::endpoint& endpoint) {
    std::ostringstream text;
    text << endpoint;
    return text.str();
}

// `items` in consecutive batches of at most RegistryScripts::kMaxHosts; one
// empty batch when there are none, as each call names this node's key too.
template <typename Item>
std::vector<std::vector<Item>> inBatches(std::vector<Item> items) {
    std::vector<std::vector<Item>> batches(1);
    for (Item& item : items) {
        // A new batch opens only when another item needs it: with a limit of 2, five items give
        // batches of 2, 2 and 1, and four give 2 and 2 with no empty one behind them.
        if (batches.back().size() == RegistryScripts::kMaxHosts) {
            batches.emplace_back();
        }
        batches.back().push_back(std::move(item));
    }
    return batches;
}

}  // namespace

// The executor and options are copied, not moved, as the arguments are evaluated in no fixed order
// and the scripts need both too.
ClusterRegistry::ClusterRegistry(asio::any_io_executor executor, ClusterOptions options,
                                 tcp::endpoint address, ClusterMetrics& metrics, Replaced replaced)
    : ClusterRegistry(
          executor, options, address,
          std::make_shared<RedisScripts>(executor, options, endpointText(address), metrics),
          std::move(replaced)) {}

ClusterRegistry::ClusterRegistry(asio::any_io_executor executor, ClusterOptions options,
                                 tcp::endpoint address, std::shared_ptr<RegistryScripts> scripts,
                                 Replaced replaced)
    : executor_(std::move(executor)),
      options_(std::move(options)),
      address_(endpointText(address)),
      scripts_(std::move(scripts)),
      replaced_(std::move(replaced)),
      renewTimer_(executor_) {}

ClusterRegistry::~ClusterRegistry() = default;

void ClusterRegistry::start() {
    asio::dispatch(executor_, [self = shared_from_this()] {
        // The registry owns scripts_, which holds these callbacks; a shared pointer in them would
        // make a cycle that keeps both alive.
        const std::weak_ptr<ClusterRegistry> weak = self;
        self->scripts_->start({[weak] {
                                   if (const auto registry = weak.lock()) {
                                       registry->onUp();
                                   }
                               },
                               [weak](const std::string& hostId, const std::string& node) {
                                   if (const auto registry = weak.lock()) {
                                       registry->onRegistered(hostId, node);
                                   }
                               }});
    });
}

void ClusterRegistry::onUp() {
    // A renewal that came back empty was not subtracted, so the count may still include calls from
    // before the loss.
    renewsPending_ = 0;
    // Hosts that came online meanwhile are the newest registrations: they
    // take their keys before a renewal could find an older one elsewhere.
    for (const auto& [hostId, held] : held_) {
        if (!held.inRedis) {
            registerHost(hostId, held.generation);
        }
    }
    renewAll();
    renewSoon();
}

void ClusterRegistry::renewSoon() {
    // Setting the expiry cancels a wait still pending, whose handler then returns on its error, so
    // one renewal cycle runs at a time.
    renewTimer_.expires_after(options_.renewInterval);
    renewTimer_.async_wait(
        beast::bind_front_handler(&ClusterRegistry::onRenewTimer, shared_from_this()));
}

void ClusterRegistry::onRenewTimer(const boost::system::error_code& error) {
    if (error || !scripts_->up() || stopping_) {
        return;
    }
    // renewSent_ does not move while answers are owed. With a 2 s interval and a 5 s time-out, a
    // renewal sent at 0 is left to wait at 2 and 4 and given up at 6.
    if (renewsPending_ > 0) {
        // No answer within the Redis time-out: as good as gone. A slower
        // one only delays the next renewal.
        if (std::chrono::steady_clock::now() - renewSent_ > options_.redisTimeout) {
            scripts_->fail("no answer in time");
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
    Batch hosts;
    for (const auto& [hostId, held] : held_) {
        hosts.emplace_back(hostId, held.generation);
    }
    for (Batch& batch : inBatches(std::move(hosts))) {
        // The ids keep the batch's order, because the answer names lost hosts by index and
        // onRenewed() looks those up in the batch.
        std::vector<std::string> hostIds;
        for (const auto& host : batch) {
            hostIds.push_back(host.first);
        }
        ++renewsPending_;
        scripts_->renew(hostIds, [weak = weak_from_this(), batch = std::move(batch)](
                                     std::optional<RegistryScripts::Renewal> renewal) {
            if (const auto self = weak.lock(); self && renewal) {
                self->onRenewed(batch, *renewal);
            }
        });
    }
}

void ClusterRegistry::onRenewed(const Batch& batch, const RegistryScripts::Renewal& renewal) {
    --renewsPending_;
    // Must come before announced_ is set below, or an address left by a predecessor would count as
    // a duplicate at the first renewal.
    checkNodeKey(renewal.previousAddress);
    if (scripts_->worked()) {
        logEvent("registry reachable again; this node's hosts registered");
    } else if (!std::exchange(announced_, true)) {
        logEvent("cluster node " + options_.nodeName + " registered at " + address_);
    }
    for (const std::size_t lost : renewal.lost) {
        replaceIfCurrent(batch[lost].first, batch[lost].second);
    }
}

void ClusterRegistry::checkNodeKey(const std::optional<std::string>& previous) {
    // Before this node's first renewal the key may still be a predecessor's
    // of the same name; after it, only a node alive now can have written it.
    if (announced_ && !duplicateLogged_ && previous && *previous != address_) {
        duplicateLogged_ = true;
        logEvent("another node named " + options_.nodeName + " runs at " +
                 escapedForLog(std::string_view(*previous).substr(0, 100)) +
                 ": each node needs a name of its own, or other nodes cannot find the hosts "
                 "held here");
    }
}

void ClusterRegistry::hostOnline(const std::string& hostId, std::function<void()> registered) {
    asio::post(executor_,
               [self = shared_from_this(), hostId, registered = std::move(registered)]() mutable {
                   const std::uint64_t generation = ++self->generation_;
                   // Replaces an earlier entry, inRedis included. If a host held with generation 1
                   // connects again it gets, say, 2, and an answer still due for 1 no longer
                   // matches in current(), so it cannot mark or close the new connection.
                   self->held_[hostId] = Held{generation};
                   if (self->scripts_->up()) {
                       self->registerHost(hostId, generation, std::move(registered));
                   } else {
                       // Registered first thing when Redis is back; nothing to wait for.
                       registered();
                   }
               });
}

void ClusterRegistry::registerHost(const std::string& hostId, std::uint64_t generation,
                                   std::function<void()> registered) {
    std::function<void(bool)> letIn;  // only when someone waits
    if (registered) {
        letIn = firstOf<bool>(executor_, options_.redisTimeout, false,
                              [registered = std::move(registered)](bool) { registered(); });
    }
    scripts_->registerHost(hostId, [weak = weak_from_this(), hostId, generation,
                                    letIn = std::move(letIn)](bool stored) {
        // Called before the registry is locked, so the waiting connection is let in even if the
        // registry has gone.
        if (letIn) {
            letIn(stored);
        }
        const auto self = weak.lock();
        if (Held* held = self && stored ? self->current(hostId, generation) : nullptr) {
            held->inRedis = true;
        }
    });
}

ClusterRegistry::Held* ClusterRegistry::current(const std::string& hostId,
                                                std::uint64_t generation) {
    const auto found = held_.find(hostId);
    return found != held_.end() && found->second.generation == generation ? &found->second
                                                                          : nullptr;
}

void ClusterRegistry::replaceIfCurrent(const std::string& hostId, std::uint64_t generation) {
    if (current(hostId, generation) != nullptr) {
        // The entry stays in held_ until hostOffline(), so a renewal in between can report the
        // host lost again and replaced_ may run twice.
        replaced_(hostId);
    }
}

void ClusterRegistry::hostOffline(const std::string& hostId) {
    asio::post(executor_, [self = shared_from_this(), hostId] {
        self->held_.erase(hostId);
        // With Redis down nothing is sent; the host is out of held_ and so out of later renewals,
        // and its key is left to expire.
        if (self->scripts_->up()) {
            self->scripts_->unregisterHost(hostId);
        }
    });
}

void ClusterRegistry::onRegistered(const std::string& hostId, const std::string& node) {
    const auto held = held_.find(hostId);
    if (node == options_.nodeName || held == held_.end() || !scripts_->up()) {
        return;
    }
    // Another node registered a host held here. The key, read after this
    // node's own registration on the same connection, says which came last;
    // a registration made here after the read is newer still.
    scripts_->holderOf(hostId,
                       [weak = weak_from_this(), hostId,
                        generation = held->second.generation](std::optional<std::string> holder) {
                           const auto self = weak.lock();
                           // An empty answer closes nothing: a missing key does not show a newer
                           // holder, and the next renewal writes it again.
                           if (self && holder && *holder != self->options_.nodeName) {
                               self->replaceIfCurrent(hostId, generation);
                           }
                       });
}

void ClusterRegistry::lookup(const std::string& hostId, Found found) {
    asio::post(executor_, [self = shared_from_this(), hostId, found = std::move(found)]() mutable {
        if (!self->scripts_->up()) {
            found(std::nullopt);
            return;
        }
        auto answer = firstOf(self->executor_, self->options_.redisTimeout,
                              std::optional<tcp::endpoint>(), std::move(found));
        self->scripts_->lookup(hostId, [weak = self->weak_from_this(),
                                        answer](std::optional<RegistryScripts::Holder> holder) {
            const auto registry = weak.lock();
            // A registration under this node's own name counts as no holder, or the connection
            // would be forwarded back to this node.
            if (registry && holder && holder->node != registry->options_.nodeName) {
                answer(holder->address);
            } else {
                answer(std::nullopt);
            }
        });
    });
}

void ClusterRegistry::stop(std::function<void()> done) {
    asio::post(executor_, [self = shared_from_this(), done = std::move(done)]() mutable {
        // Set as well as cancelling the timer, because a handler already queued runs without an
        // error and would renew the hosts being removed.
        self->stopping_ = true;
        self->renewTimer_.cancel();
        self->scripts_->stop();
        if (!self->scripts_->up()) {
            done();
            return;
        }
        std::vector<std::string> hostIds;
        for (const auto& held : self->held_) {
            hostIds.push_back(held.first);
        }
        const auto batches = inBatches(std::move(hostIds));
        // Each batch is answered, if only with Redis gone: the last answer ends it.
        auto unanswered = std::make_shared<std::size_t>(batches.size());
        auto finished = std::make_shared<std::function<void()>>(std::move(done));
        for (const std::vector<std::string>& batch : batches) {
            // Holds the registry itself, not a weak pointer, so that done still runs if the owner
            // lets go before the last answer. With no hosts there is still one batch, so the count
            // starts at 1 and reaches 0.
            self->scripts_->unregisterAll(batch, [self, unanswered, finished] {
                if (--*unanswered == 0) {
                    self->abandon();
                    (*finished)();
                }
            });
        }
    });
}

// Runs inline, as a posted call would not be served by an executor that has stopped. It takes no
// lock, so it must not overlap work on the executor; stop() calls it from there.
void ClusterRegistry::abandon() {
    stopping_ = true;
    renewTimer_.cancel();
    scripts_->close();
}

}  // namespace kelomar::relay
