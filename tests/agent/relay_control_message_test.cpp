// SPDX-License-Identifier: Apache-2.0
#include "agent/relay_control_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelomar {
namespace {

// Runs requestedRelaySession over whole messages and compares the session it returns, or nullopt
// where the message is to be ignored. The type must match in case, and one value that is not a
// string rejects the message even under an unknown key, while unknown keys with string values are
// let through.
TEST(RelayControlMessageTest, OnlyDovevevWithASessionAndStringValuesIsActedOn) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {R"({"type":"dovevev","session":"s1"})", "s1"},
        {R"({"session":"s1","type":"dovevev","from":"relay"})", "s1"},
        {R"({"type":"dovevev","session":""})", ""},
        {R"({"type":"dovevev"})", std::nullopt},
        {R"({"type":"other","session":"s1"})", std::nullopt},
        {R"({"type":"Dovevev","session":"s1"})", std::nullopt},
        {R"({"type":"dovevev","session":"s1","n":1})", std::nullopt},
        {R"({"type":"dovevev","session":"s1","o":{}})", std::nullopt},
        {R"({"type":"dovevev","session":"s1","z":null})", std::nullopt},
        {R"({"type":"dovevev","session":["s1"]})", std::nullopt},
        {R"(["dovevev","s1"])", std::nullopt},
        {R"("dovevev")", std::nullopt},
        {"{not json", std::nullopt},
        {"", std::nullopt},
    };
    // An empty session is still a session: it comes back as an empty string, which is not equal to
    // nullopt.
    for (const auto& [message, session] : cases) {
        EXPECT_EQ(requestedRelaySession(asBytes(message)), session) << message;
    }
}

}  // namespace
}  // namespace kelomar
