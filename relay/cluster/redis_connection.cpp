// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_connection.h"

#include <hiredis/async.h>

#include "cluster/redis_adapter.h"
#include "event_log.h"

namespace kelomar::relay {

// What a command's reply callback needs; owned by hiredis until it answers.
struct RedisConnection::Pending {
    asio::any_io_executor executor;
    Callback done;
};

RedisConnection::RedisConnection(asio::any_io_executor executor, RedisLogin login,
                                 StateChange onState)
    : executor_(std::move(executor)),
      login_(std::move(login)),
      onState_(std::move(onState)),
      connectTimer_(executor_) {}

RedisConnection::~RedisConnection() {
    close();
}

void RedisConnection::open(const asio::ip::address& address, std::uint16_t port,
                           std::chrono::milliseconds timeout) {
    // An address, never a name: hiredis would resolve a name by blocking.
    context_ = redisAsyncConnect(address.to_string().c_str(), port);
    if (context_ == nullptr || context_->err != 0) {
        if (context_ != nullptr) {
            redisAsyncFree(std::exchange(context_, nullptr));
        }
        lost();
        return;
    }
    context_->data = this;
    limit_.install(context_->c);
    if (!RedisAdapter::attach(context_, executor_, &RedisConnection::onReadable)) {
        redisAsyncFree(std::exchange(context_, nullptr));
        lost();
        return;
    }
    redisAsyncSetConnectCallback(context_, &RedisConnection::onConnect);
    redisAsyncSetDisconnectCallback(context_, &RedisConnection::onDisconnect);
    connectTimer_.expires_after(timeout);
    connectTimer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        const auto self = weak.lock();
        if (error || !self || self->context_ == nullptr) {
            return;
        }
        if (!self->up_) {
            // Not connected, or not logged in: freeing it answers the login
            // with nothing, and tells of the end at most once.
            redisAsyncFree(std::exchange(self->context_, nullptr));
            self->lost();
        }
    });
}

void RedisConnection::command(const std::vector<std::string>& argv, Callback done) {
    std::vector<const char*> pointers;
    std::vector<std::size_t> lengths;
    for (const std::string& argument : argv) {
        pointers.push_back(argument.data());
        lengths.push_back(argument.size());
    }
    auto* pending = new Pending{executor_, std::move(done)};
    if (context_ == nullptr || redisAsyncCommandArgv(context_, &RedisConnection::onReply, pending,
                                                     static_cast<int>(argv.size()), pointers.data(),
                                                     lengths.data()) != REDIS_OK) {
        asio::post(executor_, [done = std::move(pending->done)] { done(std::nullopt); });
        delete pending;
    }
}

void RedisConnection::subscribe(const std::string& channel,
                                std::function<void(std::string)> message) {
    onMessage_ = std::move(message);
    if (context_ != nullptr) {
        const char* argv[] = {"SUBSCRIBE", channel.c_str()};
        const std::size_t lengths[] = {9, channel.size()};
        redisAsyncCommandArgv(context_, &RedisConnection::onSubscription, this, 2, argv, lengths);
    }
}

void RedisConnection::close() {
    connectTimer_.cancel();
    reported_ = true;
    if (context_ != nullptr) {
        // Runs the callbacks still owed with no reply, and the cleanup hook.
        redisAsyncFree(std::exchange(context_, nullptr));
    }
}

void RedisConnection::onConnect(const redisAsyncContext* context, int status) {
    auto* self = static_cast<RedisConnection*>(context->data);
    if (status != REDIS_OK) {
        self->connectTimer_.cancel();
        self->context_ = nullptr;  // hiredis frees it on return
        self->lost();
        return;
    }
    if (!self->login_.password) {
        self->ready();
        return;
    }
    // The login goes first and the owner hears of the connection only once
    // Redis took it, so nothing else is sent before. The connect time-out
    // still runs: a Redis that never answers is as good as none.
    const SecretBytes& password = *self->login_.password;
    std::vector<const char*> argv{"AUTH"};
    std::vector<std::size_t> lengths{4};
    if (!self->login_.user.empty()) {
        argv.push_back(self->login_.user.data());
        lengths.push_back(self->login_.user.size());
    }
    argv.push_back(reinterpret_cast<const char*>(password.data()));
    lengths.push_back(password.size());
    if (redisAsyncCommandArgv(self->context_, &RedisConnection::onLogin, self,
                              static_cast<int>(argv.size()), argv.data(),
                              lengths.data()) != REDIS_OK) {
        self->connectTimer_.cancel();
        self->lost();
    }
}

void RedisConnection::onLogin(redisAsyncContext*, void* reply, void* data) {
    if (reply == nullptr) {
        return;  // the context is being freed, and the end told
    }
    auto* self = static_cast<RedisConnection*>(data);
    const auto* answer = static_cast<redisReply*>(reply);
    if (answer->type == REDIS_REPLY_STATUS && std::string_view(answer->str, answer->len) == "OK") {
        self->ready();
        return;
    }
    self->connectTimer_.cancel();
    // Redis's reason (WRONGPASS, or no password set there) never holds the
    // password.
    self->lost(answer->type == REDIS_REPLY_ERROR
                   ? "login refused: " +
                         escapedForLog(std::string_view(answer->str, answer->len).substr(0, 200))
                   : "login answered in an unexpected form");
}

void RedisConnection::ready() {
    connectTimer_.cancel();
    up_ = true;
    asio::post(executor_, [weak = weak_from_this()] {
        if (const auto alive = weak.lock(); alive && !alive->reported_) {
            alive->onState_(true, {});
        }
    });
}

void RedisConnection::onDisconnect(const redisAsyncContext* context, int) {
    auto* self = static_cast<RedisConnection*>(context->data);
    self->context_ = nullptr;  // hiredis frees it on return
    self->lost(self->limit_.exceeded());
}

void RedisConnection::onReadable(redisAsyncContext* context) {
    auto* self = static_cast<RedisConnection*>(context->data);
    redisAsyncHandleRead(context);
    // Unless hiredis dropped the connection meanwhile (and then `context`
    // is gone).
    if (self->context_ == context && self->limit_.overflowing(context->c)) {
        redisAsyncFree(std::exchange(self->context_, nullptr));
        self->lost(self->limit_.exceeded());
    }
}

void RedisConnection::lost(std::string why) {
    if (std::exchange(reported_, true)) {
        return;
    }
    asio::post(executor_, [weak = weak_from_this(), why = std::move(why)] {
        if (const auto self = weak.lock()) {
            self->onState_(false, why);
        }
    });
}

void RedisConnection::onReply(redisAsyncContext*, void* reply, void* data) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
    std::optional<RedisReply> copy;
    if (reply != nullptr) {
        copy = RedisReply::copyOf(*static_cast<redisReply*>(reply));
    }
    asio::post(pending->executor, [done = std::move(pending->done),
                                   copy = std::move(copy)]() mutable { done(std::move(copy)); });
}

void RedisConnection::onSubscription(redisAsyncContext*, void* reply, void* data) {
    if (reply == nullptr) {
        return;  // the context is being freed
    }
    auto* self = static_cast<RedisConnection*>(data);
    const auto* message = static_cast<redisReply*>(reply);
    if (message->type != REDIS_REPLY_ARRAY || message->elements == 0 ||
        message->element[0]->type != REDIS_REPLY_STRING) {
        // Refused (an ACL, a server that is not Redis): without the channel
        // this node would miss every newer registration elsewhere.
        self->lost();
        return;
    }
    if (message->elements == 3 &&
        std::string_view(message->element[0]->str, message->element[0]->len) == "subscribe") {
        return;  // the confirmation
    }
    if (message->type != REDIS_REPLY_ARRAY || message->elements != 3 ||
        message->element[0]->type != REDIS_REPLY_STRING ||
        std::string_view(message->element[0]->str, message->element[0]->len) != "message" ||
        message->element[2]->type != REDIS_REPLY_STRING) {
        return;
    }
    asio::post(self->executor_, [handler = self->onMessage_,
                                 payload = std::string(message->element[2]->str,
                                                       message->element[2]->len)]() mutable {
        handler(std::move(payload));
    });
}

}  // namespace kelomar::relay
