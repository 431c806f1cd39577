// SPDX-License-Identifier: Apache-2.0
// Who may register, announce and join: bearer tokens, offline hosts, unknown
// sessions and hosts that never come.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>

#include "relay/relay_fixture.h"

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;

class RelayAuthTest : public RelayTest {};

struct BadCredentials {
    const char* name;
    // The id and header sent for `host`; `other` is another host.
    std::function<std::string(const TestHost& host)> id;
    std::function<std::optional<std::string>(const TestHost& host, const TestHost& other)> header;
};

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string ownId(const TestHost& host) {
    return host.id;
}

const BadCredentials kBadCredentials[] = {
    {"missing header", ownId, [](auto&, auto&) { return std::nullopt; }},
    {"wrong token", ownId,
     [](const TestHost& host, auto&) {
         std::string token = host.token;
         token.back() = token.back() == '0' ? '1' : '0';
         return "Bearer " + token;
     }},
    {"token of another id", ownId, [](auto&, const TestHost& other) { return other.bearer(); }},
    {"no scheme", ownId, [](const TestHost& host, auto&) { return host.token; }},
    {"basic scheme", ownId, [](const TestHost& host, auto&) { return "Basic " + host.token; }},
    {"empty token", ownId, [](auto&, auto&) { return std::string("Bearer "); }},
    {"uppercase token", ownId,
     [](const TestHost& host, auto&) { return "Bearer " + upper(host.token); }},
    {"short token", ownId,
     [](const TestHost& host, auto&) { return "Bearer " + host.token.substr(1); }},
    {"long token", ownId, [](const TestHost& host, auto&) { return host.bearer() + "0"; }},
    {"uppercase id", [](const TestHost& host) { return upper(host.id); },
     [](const TestHost& host, auto&) { return host.bearer(); }},
    {"missing id", [](auto&) { return std::string(); },
     [](const TestHost& host, auto&) { return host.bearer(); }},
};

TEST_F(RelayAuthTest, RefusesBadCredentialsWith4401OnBothHostEndpoints) {
    startRelay({"--failed-auth-per-minute", "1000"});
    const TestHost host = newHost();
    const TestHost other = newHost();
    for (const char* endpoint : {"/v1/host?id=", "/v1/accept?session=abc&id="}) {
        for (const BadCredentials& c : kBadCredentials) {
            SCOPED_TRACE(std::string(endpoint) + " " + c.name);
            auto socket = connect(endpoint + c.id(host), c.header(host, other));
            EXPECT_EQ(socket->closeCode(), 4401);
        }
    }
}

TEST_F(RelayAuthTest, KeepsAnAuthorizedControlConnectionOpen) {
    startRelay();
    const TestHost host = newHost();
    auto control = connectHost(host);
    // Scheme names are case-insensitive: the same host, announced on the newer connection.
    auto lowercase = connect("/v1/host?id=" + host.id, "bearer " + host.token);
    EXPECT_TRUE(lowercase->ping());
    auto client = connectClient(host.id);
    EXPECT_FALSE(announcedSession(*lowercase).empty());
}

TEST_F(RelayAuthTest, RefusesAClientOfAnOfflineHostWith4404) {
    startRelay();
    const TestHost host = newHost();
    EXPECT_EQ(connectClient(host.id)->closeCode(), 4404);
    // A host that went away is offline again.
    connectHost(host)->close(1000);
    EXPECT_EQ(connectClient(host.id)->closeCode(), 4404);
}

TEST_F(RelayAuthTest, RefusesDataConnectionsForNoWaitingClientWith4404) {
    startRelay();
    const TestHost host = newHost();
    const TestHost other = newHost();
    auto control = connectHost(host);
    auto otherControl = connectHost(other);
    auto client = connectClient(host.id);
    const std::string session = announcedSession(*control);

    struct Case {
        const char* name;
        const TestHost& host;
        std::string session;
    };
    for (const Case& c :
         {Case{"unknown session", host, "AAAAAAAAAAAAAAAAAAAAAA"}, Case{"no session", host, ""},
          Case{"another host's session", other, session}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(acceptSession(c.host, c.session)->closeCode(), 4404);
    }
    // The session is still there for its own host, once.
    auto data = acceptSession(host, session);
    EXPECT_TRUE(data->ping());
    EXPECT_EQ(acceptSession(host, session)->closeCode(), 4404);
}

TEST_F(RelayAuthTest, ClosesAClientWhoseHostNeverJoinsWith4408) {
    startRelay({"--pending-timeout-ms", "150"});
    const TestHost host = newHost();
    auto control = connectHost(host);
    auto client = connectClient(host.id);
    const std::string session = announcedSession(*control);
    EXPECT_EQ(client->closeCode(), 4408);
    // Expired: the session can no longer be joined.
    EXPECT_EQ(acceptSession(host, session)->closeCode(), 4404);
}

}  // namespace
}  // namespace kelomar::test
