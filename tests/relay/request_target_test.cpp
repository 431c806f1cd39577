// SPDX-License-Identifier: Apache-2.0
#include "request_target.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace kelomar::relay {
namespace {

// Runs a table of request targets through RequestTarget::parse. For each it checks whether the
// target is accepted, then its path, then the query values looked up by name.
TEST(RequestTargetTest, ReadsOriginFormTargetsOnly) {
    struct Item {
        std::string name;
        std::string value;
    };
    struct Case {
        std::string target;
        std::optional<std::string> path;  // std::nullopt: not a target
        std::vector<Item> items = {};
    };
    const std::string id(32, 'a');
    // The path stays as written, so "/%7e" keeps its escape, while query values are decoded:
    // "%61+b%2B" gives "a b+". Of two equal names the first counts. The length 14 keeps the NUL
    // inside the string, which would otherwise end at it.
    const Case cases[] = {
        {"/v1/host?id=" + id, "/v1/host", {{"id", id}}},
        {"/", "/"},
        {"/v1/accept?id=" + id + "&session=s-1_x",
         "/v1/accept",
         {{"id", id}, {"session", "s-1_x"}}},
        {"/v1/connect?id=a&id=b", "/v1/connect", {{"id", "a"}}},
        {"/v1//connect/?", "/v1//connect/", {{"id", ""}}},
        {"/x?id=%61+b%2B", "/x", {{"id", "a b+"}}},
        {"/x?flag&id=", "/x", {{"flag", ""}, {"id", ""}}},
        {"/%7e", "/%7e"},
        {"", std::nullopt},
        {"v1/host", std::nullopt},
        {"*", std::nullopt},
        {"http://relay/v1/host", std::nullopt},
        {"//relay/v1/host", std::nullopt},
        {"/v1/host?id=a b", std::nullopt},
        {"/v1/host#top", "/v1/host"},
        {std::string("/v1/host\0?id=x", 14), std::nullopt},
        {"/a%zz", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::optional<RequestTarget> target = RequestTarget::parse(c.target);
        // Must stop the test on a mismatch, because the checks below read both optionals.
        ASSERT_EQ(target.has_value(), c.path.has_value());
        if (!target) {
            continue;
        }
        EXPECT_EQ(target->path(), *c.path);
        for (const Item& item : c.items) {
            EXPECT_EQ(target->query(item.name), item.value) << item.name;
        }
    }
}

}  // namespace
}  // namespace kelomar::relay
