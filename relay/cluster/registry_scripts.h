// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipes/asio.h"

namespace kelomar::relay {

// What the registry asks of Redis: whether it is reachable, and one call per
// script (each on this node's name), each answered with what it found or,
// when Redis gave no answer or one of the wrong shape, with nothing. The
// registry's only way to Redis (RedisScripts is the real one), so that a
// test can answer for Redis, late or never.
//
// Threading: every call, every answer and every event on the registry's
// executor (serial); answers and events come later, never inside a call.
// Lifetime: owned by the registry; an answer still owed when the
// connections are closed comes as nothing.
class RegistryScripts {
  public:
    // A call that names hosts names at most this many.
    static constexpr std::size_t kMaxHosts = 500;

    struct Events {
        // Redis is reachable (again): at the start and after every outage.
        std::function<void()> up;
        // `node` registered `hostId`, as published with each registration.
        std::function<void(const std::string& hostId, const std::string& node)> registered;
    };

    // What a renewal found.
    struct Renewal {
        // The address this node's key held before; std::nullopt when none.
        std::optional<std::string> previousAddress;
        // Positions, among the hosts renewed, of those another node holds.
        std::vector<std::size_t> lost;
    };

    // Which node holds a host, and where other nodes reach it.
    struct Holder {
        std::string node;
        tcp::endpoint address;
    };

    virtual ~RegistryScripts() = default;

    // Starts reaching Redis. `events` come until close(); `up` only until
    // stop().
    virtual void start(Events events) = 0;
    // Whether Redis is reachable now.
    virtual bool up() const = 0;
    // Redis is as good as gone (`why` for the log): reached anew later.
    virtual void fail(const std::string& why) = 0;
    // Redis did its work; true when this ends an outage the log told of.
    virtual bool worked() = 0;
    // No more reconnections; calls made still get their answers.
    virtual void stop() = 0;
    // stop(), and drops the connections at once.
    virtual void close() = 0;

    // Registers `hostId` here, the newest registration, and publishes it;
    // `done(true)` once Redis has it.
    virtual void registerHost(const std::string& hostId, std::function<void(bool)> done) = 0;
    // Renews this node's key and the registrations of `hostIds`,
    // re-creating lost ones.
    virtual void renew(const std::vector<std::string>& hostIds,
                       std::function<void(std::optional<Renewal>)> done) = 0;
    // Removes `hostId`'s registration if it is still this node's.
    virtual void unregisterHost(const std::string& hostId) = 0;
    // The holder of `hostId`, dropping a registration whose node key is
    // gone; std::nullopt when none, or its address is not an address.
    virtual void lookup(const std::string& hostId,
                        std::function<void(std::optional<Holder>)> done) = 0;
    // The node `hostId`'s registration names; std::nullopt when none.
    virtual void holderOf(const std::string& hostId,
                          std::function<void(std::optional<std::string>)> done) = 0;
    // Removes this node's key and those of `hostIds` registrations that are
    // still this node's; `done` runs once answered, if only with nothing.
    virtual void unregisterAll(const std::vector<std::string>& hostIds,
                               std::function<void()> done) = 0;
};

}  // namespace kelomar::relay
