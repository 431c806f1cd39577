// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_reply_limit.h"

#include <hiredis/hiredis.h>

namespace kelomar::relay {

// Puts counting wrappers in front of the functions with which a hiredis reader builds its reply
// objects. Each wrapper asks admit() first: refused, it returns null, which the reader treats as
// out of memory; admitted, it hands on to the function saved here. The counts live in this object,
// reached through the task's privdata, and start anew with each top-level value. Bytes not parsed
// yet have reached no wrapper, so overflowing() measures those separately.
void RedisReplyLimit::install(redisContext& context) {
    redisReader& reader = *context.reader;
    hiredis_ = *reader.fn;
    // Starting from a full copy keeps the entries not replaced below, freeObject among them, as
    // they were.
    bounded_ = hiredis_;
    bounded_.createString = &RedisReplyLimit::createString;
    bounded_.createArray = &RedisReplyLimit::createArray;
    bounded_.createInteger = &RedisReplyLimit::createInteger;
    bounded_.createNil = &RedisReplyLimit::createNil;
    reader.fn = &bounded_;
    // Handed to every task of every reply the reader parses.
    reader.privdata = this;
}

bool RedisReplyLimit::overflowing(const redisContext& context) {
    const redisReader& reader = *context.reader;
    if (reader.len - reader.pos <= kMaxBytes) {
        return false;
    }
    exceeded_ = "a reply longer than " + std::to_string(kMaxBytes) + " bytes";
    return true;
}

bool RedisReplyLimit::admit(const redisReadTask* task, std::size_t values, std::size_t bytes) {
    auto& limit = *static_cast<RedisReplyLimit*>(task->privdata);
    if (task->parent == nullptr) {
        // The first value of a new reply: arrays are made before what they hold.
        limit.values_ = 1;
        limit.bytes_ = 0;
    }
    // An array of 1023 elements counts 1 + 1023 = 1024 values and passes; one of 1024 makes 1025
    // and is refused. Its elements then add no value of their own, having been counted with their
    // array.
    limit.values_ += values;
    limit.bytes_ += bytes;
    if (limit.values_ > kMaxValues) {
        limit.exceeded_ = "a reply of more than " + std::to_string(kMaxValues) + " values";
        return false;
    }
    if (limit.bytes_ > kMaxBytes) {
        limit.exceeded_ = "a reply longer than " + std::to_string(kMaxBytes) + " bytes";
        return false;
    }
    return true;
}

void* RedisReplyLimit::createString(const redisReadTask* task, char* text, std::size_t length) {
    if (!admit(task, 0, length)) {
        return nullptr;
    }
    return static_cast<RedisReplyLimit*>(task->privdata)->hiredis_.createString(task, text, length);
}

void* RedisReplyLimit::createArray(const redisReadTask* task, int elements) {
    // Counted before hiredis makes room for them.
    if (elements < 0 || !admit(task, static_cast<std::size_t>(elements), 0)) {
        return nullptr;
    }
    return static_cast<RedisReplyLimit*>(task->privdata)->hiredis_.createArray(task, elements);
}

void* RedisReplyLimit::createInteger(const redisReadTask* task, long long value) {
    if (!admit(task, 0, 0)) {
        return nullptr;
    }
    return static_cast<RedisReplyLimit*>(task->privdata)->hiredis_.createInteger(task, value);
}

void* RedisReplyLimit::createNil(const redisReadTask* task) {
    if (!admit(task, 0, 0)) {
        return nullptr;
    }
    return static_cast<RedisReplyLimit*>(task->privdata)->hiredis_.createNil(task);
}

}  // namespace kelomar::relay
