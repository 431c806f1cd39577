// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "pipes/asio.h"

struct redisAsyncContext;

namespace kelomar::relay {

// Runs a hiredis asynchronous context on Asio: hiredis says when it wants to
// read or write its socket (the ev hooks); the adapter waits for the socket
// to be ready on `executor` and calls hiredis's read and write handlers.
// The socket stays hiredis's: the adapter never closes it.
//
// Threading: hiredis and every wait run on `executor`, which must be a
// serial one (an io_context run by one thread, or a strand). Lifetime: it
// keeps itself alive while attached; hiredis's cleanup hook, run when the
// context is freed, detaches it, and waits still pending then end quietly.
class RedisAdapter : public std::enable_shared_from_this<RedisAdapter> {
  public:
    // hiredis's read handler, or one that runs it and then checks what it read.
    using ReadHandler = void (*)(redisAsyncContext*);

    // Attaches `context`, just connected or connecting, to `executor`, with
    // `read` run whenever its socket is readable; false when its socket
    // cannot be waited on (the context is then left as it was, for the
    // caller to free).
    static bool attach(redisAsyncContext* context, const asio::any_io_executor& executor,
                       ReadHandler read);

    RedisAdapter(redisAsyncContext* context, const asio::any_io_executor& executor,
                 ReadHandler read);

  private:
    static void addRead(void* data);
    static void delRead(void* data);
    static void addWrite(void* data);
    static void delWrite(void* data);
    static void cleanup(void* data);

    // Reading or writing: whether hiredis wants it, and whether a wait for
    // it is pending.
    struct Way {
        asio::posix::descriptor_base::wait_type type;
        void (*handle)(redisAsyncContext*);
        bool wanted = false;
        bool waiting = false;
    };

    // Waits for the socket to be ready `way`, then lets hiredis handle it,
    // while it still wants that.
    void wait(Way& way);

    redisAsyncContext* context_;
    asio::posix::stream_descriptor socket_;
    std::shared_ptr<RedisAdapter> self_;  // while attached
    Way read_;
    Way write_;
    bool detached_ = false;
};

}  // namespace kelomar::relay
