// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct redisReply;

namespace kelomar::relay {

// A Redis answer copied out of hiredis, so that it can travel to a handler
// posted for later. Plain value.
struct RedisReply {
    enum class Type { nil, integer, text, status, error, array };

    Type type = Type::nil;
    std::int64_t integer = 0;
    std::string text;  // text, status or error
    std::vector<RedisReply> elements;

    static RedisReply copyOf(const redisReply& reply);
};

}  // namespace kelomar::relay
