// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cluster/redis_reply.h"
#include "cluster/redis_reply_limit.h"
#include "common/secret_bytes.h"
#include "pipes/asio.h"

struct redisAsyncContext;

namespace kelomar::relay {

// What a connection logs in to Redis with. Copyable; the password is shared,
// never copied.
struct RedisLogin {
    std::string user;                             // empty: the default user
    std::shared_ptr<const SecretBytes> password;  // null: no AUTH at all
};

// One connection to Redis through hiredis's asynchronous API on Asio (see
// RedisAdapter). It connects, logs in (AUTH, before anything else, when
// given a password), sends commands whose answers come back to a callback,
// or subscribes to a channel; it tells its owner once when the connection is
// up (logged in) and once when it is lost (or could not be made, or the
// login was refused). It does not reconnect: its owner makes a new one.
// A reply past RedisReplyLimit's bounds loses the connection, with the bound
// it passed as the reason.
//
// Threading: every call, and every callback, on `executor` (serial).
// Callbacks are always posted, never run inside a call. Lifetime: owned by
// one object through shared_ptr; destroying it or close() frees the hiredis
// context, and callbacks still owed get no answer (std::nullopt).
class RedisConnection : public std::enable_shared_from_this<RedisConnection> {
  public:
    // std::nullopt: no answer, the connection was lost or closed.
    using Callback = std::function<void(std::optional<RedisReply>)>;
    // true once connected (and logged in); false when it failed or the
    // connection ended. `why`: Redis's own reason when it refused the
    // login, else empty.
    using StateChange = std::function<void(bool up, const std::string& why)>;

    RedisConnection(asio::any_io_executor executor, RedisLogin login, StateChange onState);
    ~RedisConnection();
    RedisConnection(const RedisConnection&) = delete;
    RedisConnection& operator=(const RedisConnection&) = delete;

    // Starts connecting to `address` (an IP address) and `port`, and logging
    // in; gives up when not up after `timeout`.
    void open(const asio::ip::address& address, std::uint16_t port,
              std::chrono::milliseconds timeout);
    // Sends one command; `done` gets its answer.
    void command(const std::vector<std::string>& argv, Callback done);
    // Subscribes to `channel`; `message` gets every message's payload. The
    // connection is then for this subscription only.
    void subscribe(const std::string& channel, std::function<void(std::string)> message);
    // Frees the context; no state change is reported for it.
    void close();

  private:
    struct Pending;
    static void onConnect(const redisAsyncContext* context, int status);
    static void onDisconnect(const redisAsyncContext* context, int status);
    static void onReply(redisAsyncContext* context, void* reply, void* data);
    static void onSubscription(redisAsyncContext* context, void* reply, void* data);
    static void onLogin(redisAsyncContext* context, void* reply, void* data);
    // hiredis reads and parses; a reply that grows past the bounds while
    // unparsed ends the connection.
    static void onReadable(redisAsyncContext* context);

    // Tells the owner the connection is up, unless it was closed meanwhile.
    void ready();
    // The context is gone or going: tells the owner once.
    void lost(std::string why = {});

    asio::any_io_executor executor_;
    RedisLogin login_;
    StateChange onState_;
    redisAsyncContext* context_ = nullptr;
    RedisReplyLimit limit_;  // the context's reader points at it
    asio::steady_timer connectTimer_;
    std::function<void(std::string)> onMessage_;
    bool up_ = false;        // connected and logged in
    bool reported_ = false;  // the end was told
};

}  // namespace kelomar::relay
