#include "cluster/redis_adapter.h"

#include <hiredis/async.h>

namespace kelomar::relay {

RedisAdapter::RedisAdapter(redisAsyncContext* context, const asio::any_io_executor& executor)
    : context_(context), socket_(executor) {}

bool RedisAdapter::attach(redisAsyncContext* context, const asio::any_io_executor& executor) {
    auto adapter = std::make_shared<RedisAdapter>(context, executor);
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
    adapter->wantRead_ = true;
    adapter->waitRead();
}

void RedisAdapter::delRead(void* data) {
    static_cast<RedisAdapter*>(data)->wantRead_ = false;
}

void RedisAdapter::addWrite(void* data) {
    auto* adapter = static_cast<RedisAdapter*>(data);
    adapter->wantWrite_ = true;
    adapter->waitWrite();
}

void RedisAdapter::delWrite(void* data) {
    static_cast<RedisAdapter*>(data)->wantWrite_ = false;
}

void RedisAdapter::cleanup(void* data) {
    auto* adapter = static_cast<RedisAdapter*>(data);
    adapter->detached_ = true;
    adapter->wantRead_ = false;
    adapter->wantWrite_ = false;
    // hiredis closes the socket itself; the waits end with operation_aborted.
    adapter->socket_.release();
    adapter->self_.reset();  // may be the last owner: touch nothing after
}

// A wait that completes after a "del" or after the cleanup does nothing; a
// handler run by hiredis may free the context, and then the adapter is
// detached before the handler returns.
void RedisAdapter::waitRead() {
    if (readWaiting_ || detached_) {
        return;
    }
    readWaiting_ = true;
    socket_.async_wait(asio::posix::descriptor_base::wait_read,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                           self->readWaiting_ = false;
                           if (error || self->detached_ || !self->wantRead_) {
                               return;
                           }
                           redisAsyncHandleRead(self->context_);
                           if (!self->detached_ && self->wantRead_) {
                               self->waitRead();
                           }
                       });
}

void RedisAdapter::waitWrite() {
    if (writeWaiting_ || detached_) {
        return;
    }
    writeWaiting_ = true;
    socket_.async_wait(asio::posix::descriptor_base::wait_write,
                       [self = shared_from_this()](const boost::system::error_code& error) {
                           self->writeWaiting_ = false;
                           if (error || self->detached_ || !self->wantWrite_) {
                               return;
                           }
                           redisAsyncHandleWrite(self->context_);
                           if (!self->detached_ && self->wantWrite_) {
                               self->waitWrite();
                           }
                       });
}

}  // namespace kelomar::relay
