#include "cluster/redis_connection.h"

#include <hiredis/async.h>

#include "cluster/redis_adapter.h"

namespace kelomar::relay {

// What a command's reply callback needs; owned by hiredis until it answers.
struct RedisConnection::Pending {
    asio::any_io_executor executor;
    Callback done;
};

RedisConnection::RedisConnection(asio::any_io_executor executor, StateChange onState)
    : executor_(std::move(executor)), onState_(std::move(onState)), connectTimer_(executor_) {}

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
    if (!RedisAdapter::attach(context_, executor_)) {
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
        if ((self->context_->c.flags & REDIS_CONNECTED) == 0) {
            // Not connected: hiredis calls neither callback when freeing it.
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
    self->connectTimer_.cancel();
    if (status != REDIS_OK) {
        self->context_ = nullptr;  // hiredis frees it on return
        self->lost();
        return;
    }
    asio::post(self->executor_, [weak = self->weak_from_this()] {
        if (const auto alive = weak.lock(); alive && !alive->reported_) {
            alive->onState_(true);
        }
    });
}

void RedisConnection::onDisconnect(const redisAsyncContext* context, int) {
    auto* self = static_cast<RedisConnection*>(context->data);
    self->context_ = nullptr;  // hiredis frees it on return
    self->lost();
}

void RedisConnection::lost() {
    if (std::exchange(reported_, true)) {
        return;
    }
    asio::post(executor_, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) {
            self->onState_(false);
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
