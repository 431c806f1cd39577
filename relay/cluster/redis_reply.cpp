// SPDX-License-Identifier: Apache-2.0
#include "cluster/redis_reply.h"

#include <hiredis/hiredis.h>

namespace kelomar::relay {

// Copies a hiredis reply into a plain value by switching on its type and recursing into arrays, so
// the result holds no pointer into hiredis's memory and can outlive the reply.
RedisReply RedisReply::copyOf(const redisReply& reply) {
    RedisReply copy;
    switch (reply.type) {
        case REDIS_REPLY_INTEGER:
            copy.type = Type::integer;
            copy.integer = reply.integer;
            break;
        case REDIS_REPLY_STRING:
        case REDIS_REPLY_STATUS:
        case REDIS_REPLY_ERROR:
            copy.type = reply.type == REDIS_REPLY_STRING   ? Type::text
                        : reply.type == REDIS_REPLY_STATUS ? Type::status
                                                           : Type::error;
            // Assigned by length, so text with NUL bytes inside is kept whole.
            copy.text.assign(reply.str, reply.len);
            break;
        case REDIS_REPLY_ARRAY:
            copy.type = Type::array;
            copy.elements.reserve(reply.elements);
            for (std::size_t i = 0; i < reply.elements; ++i) {
                copy.elements.push_back(copyOf(*reply.element[i]));
            }
            break;
        // Nil, and any type not listed above, keeps the defaults: Type::nil, zero and empty.
        default:
            break;
    }
    return copy;
}

}  // namespace kelomar::relay
