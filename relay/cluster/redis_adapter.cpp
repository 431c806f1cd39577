// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_adapter.h"

#include <hiredis/async.h>

namespace kelomar::relay {

RedisAdapter::RedisAdapter(redisAsyncContext* context, const asio::any_io_executor& executor,
                           ReadHandler read)
    : context_(context),
      socket_(executor),
      read_{asio::posix::descriptor_base::wait_read, read},
      write_{asio::posix::descriptor_base::wait_write, &redisAsyncHandleWrite} {}

bool RedisAdapter::attach(redisAsyncContext* context, const asio::any_io_executor& executor,
                          ReadHandler read) {
    auto adapter = std::make_shared<RedisAdapter>(context, executor, read);
    // Registering the socket with the reactor can fail (out of memory or
    // descriptors): the connection fails, the relay goes on.
    boost::system::error_code error;
    adapter->socket_.assign(context->c.fd, error);
    if (error) {
        return false;
    }
    adapter->self_ = adapter;
    context->ev.data = adapter.get();
    context->ev.addRead = &RedisAdapter::addRead;
    context->ev.delRead = &RedisAdapter::delRead;
    context->ev.addWrite = &RedisAdapter::addWrite;
    context->ev.delWrite = &RedisAdapter::delWrite;
    context->ev.cleanup = &RedisAdapter::cleanup;
    return true;
}

void RedisAdapter::addRead(void* data) {
    auto* adapter = static_cast<RedisAdapter*>(data);
    adapter->read_.wanted = true;
    adapter->wait(adapter->read_);
}

void RedisAdapter::delRead(void* data) {
    static_cast<RedisAdapter*>(data)->read_.wanted = false;
}

void RedisAdapter::addWrite(void* data) {
    auto* adapter = static_cast<RedisAdapter*>(data);
    adapter->write_.wanted = true;
    adapter->wait(adapter->write_);
}

void RedisAdapter::delWrite(void* data) {
    static_cast<RedisAdapter*>(data)->write_.wanted = false;
}

void RedisAdapter::cleanup(void* data) {
    auto* adapter = static_cast<RedisAdapter*>(data);
    adapter->detached_ = true;
    adapter->read_.wanted = false;
    adapter->write_.wanted = false;
    // hiredis closes the socket itself; the waits end with operation_aborted.
    adapter->socket_.release();
    adapter->self_.reset();  // may be the last owner: touch nothing after
}

// A wait that completes after a "del" or after the cleanup does nothing; a
// handler run by hiredis may free the context, and then the adapter is
// detached before the handler returns.
void RedisAdapter::wait(Way& way) {
    if (way.waiting || detached_) {
        return;
    }
    way.waiting = true;
    // `way` is a member of the adapter the handler keeps alive.
    socket_.async_wait(way.type,
                       [self = shared_from_this(), &way](const boost::system::error_code& error) {
                           way.waiting = false;
                           if (error || self->detached_ || !way.wanted) {
                               return;
                           }
                           way.handle(self->context_);
                           if (!self->detached_ && way.wanted) {
                               self->wait(way);
                           }
                       });
}

}  // namespace kelomar::relay
