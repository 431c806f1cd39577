// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <hiredis/read.h>

#include <cstddef>
#include <string>

struct redisContext;

namespace kelomar::relay {

// Bounds on what one connection to Redis takes in, which hiredis as Debian
// ships it (0.14) does not set: a reply of more than kMaxValues values (the
// reply itself, and every element of every array in it) or of more than
// kMaxBytes of text in all, or more than kMaxBytes that hiredis holds
// without being able to parse them yet, is not the registry at work (its
// largest answers are a few kilobytes) and ends the connection as a broken
// one, before the node's memory follows whatever Redis sends.
//
// Threading: the connection's executor, where hiredis parses. Lifetime:
// installed on one context's reader, which then points at it: it must
// outlive the context.
class RedisReplyLimit {
  public:
    static constexpr std::size_t kMaxValues = 1024;
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    RedisReplyLimit() = default;
    RedisReplyLimit(const RedisReplyLimit&) = delete;
    RedisReplyLimit& operator=(const RedisReplyLimit&) = delete;

    // Bounds the replies that `context`'s reader builds from now on: past
    // them, it fails as when out of memory, and hiredis drops the
    // connection.
    void install(redisContext& context);
    // Whether `context`, just read from, holds more than kMaxBytes it has
    // not parsed yet; then exceeded() says so too. hiredis reads at most
    // 16 KiB at a time, so checking after every read bounds what it holds.
    bool overflowing(const redisContext& context);
    // Which bound a reply passed, for the log; empty while none was.
    const std::string& exceeded() const { return exceeded_; }

  private:
    static void* createString(const redisReadTask* task, char* text, std::size_t length);
    static void* createArray(const redisReadTask* task, int elements);
    static void* createInteger(const redisReadTask* task, long long value);
    static void* createNil(const redisReadTask* task);
    // Counts `values` more values and `bytes` more bytes for the reply
    // `task` belongs to (its first value starts the count anew); false past
    // either bound.
    static bool admit(const redisReadTask* task, std::size_t values, std::size_t bytes);

    redisReplyObjectFunctions hiredis_{};  // what the reader used before
    redisReplyObjectFunctions bounded_{};  // ours, handing on to hiredis_
    std::size_t values_ = 0;
    std::size_t bytes_ = 0;
    std::string exceeded_;
};

}  // namespace kelomar::relay
