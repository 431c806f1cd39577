// SPDX-License-Identifier: Apache-2.0
#include "client_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shared_state.h"

namespace kelomar::relay {
namespace {

namespace http = beast::http;
using Next = ClientAddress::ProxyStep::Next;

// 127.0.0.1 is a trusted proxy; each source may hold one connection, and
// 203.0.113.9 holds it already.
class ClientAddressTest : public ::testing::Test {
  protected:
    // Runs while the members are being initialized, before SetUp(), so it must use nothing of the
    // fixture.
    static RelayOptions options() {
        RelayOptions options;
        options.trustedProxies.add(*AddressRange::parse("127.0.0.1"));
        options.connectionsPerSource = 1;
        return options;
    }

    // Declared before busy_, which takes its slot from it: members are built in this order and
    // destroyed in reverse, so the slot goes before the state it came from.
    SharedState state_{options()};
    ConnectionSlot busy_ = *state_.takeSlot();
    void SetUp() override {
        ASSERT_TRUE(busy_.countSource(state_.sources(), asio::ip::make_address("203.0.113.9")));
    }
};

// The length is what the header takes up, line end included: the first row's PROXY line is 37
// characters plus CR LF, so 39, and the GET after it is left for HTTP. With no header, an
// unfinished one or a refused one it is 0.
TEST_F(ClientAddressTest, ProxyHeaderFromTrustedPeersOnly) {
    struct Case {
        const char* peer;
        std::string bytes;
        bool awaits;
        Next next;
        std::size_t length;
        const char* client;
    };
    // An IPv4 address mapped into IPv6 must come out as plain IPv4. The full source is dropped
    // with the client's address already changed, while a malformed header leaves the peer's.
    const Case cases[] = {
        {"127.0.0.1", "PROXY TCP4 198.51.100.7 127.0.0.1 1 2\r\nGET", true, Next::go, 39,
         "198.51.100.7"},
        {"127.0.0.1", "PROXY TCP6 ::ffff:198.51.100.7 ::1 1 2\r\n", true, Next::go, 40,
         "198.51.100.7"},
        {"127.0.0.1", "PROXY UNKNOWN\r\n", true, Next::go, 15, "127.0.0.1"},
        {"127.0.0.1", "GET / HTTP/1.1\r\n", true, Next::go, 0, "127.0.0.1"},
        {"127.0.0.1", "PROXY TCP4 198.5", true, Next::readMore, 0, "127.0.0.1"},
        {"127.0.0.1", "PROXY TCP4 nonsense\r\n", true, Next::drop, 0, "127.0.0.1"},
        {"127.0.0.1", "PROXY TCP4 203.0.113.9 127.0.0.1 1 2\r\n", true, Next::drop, 0,
         "203.0.113.9"},
        {"192.0.2.1", "PROXY TCP4 198.51.100.7 127.0.0.1 1 2\r\n", false, Next::go, 0, "192.0.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ClientAddress client(state_, asio::ip::make_address(c.peer));
        EXPECT_EQ(client.awaitsProxyHeader(), c.awaits);
        if (!c.awaits) {
            continue;  // the connection reads no header then
        }
        ConnectionSlot slot = *state_.takeSlot();
        const ClientAddress::ProxyStep step = client.readProxyHeader(
            {reinterpret_cast<const std::uint8_t*>(c.bytes.data()), c.bytes.size()}, slot);
        EXPECT_EQ(step.next, c.next);
        EXPECT_EQ(step.length, c.length);
        EXPECT_EQ(client.address().to_string(), c.client);
    }
}

TEST_F(ClientAddressTest, ForwardedForFromTrustedPeersOnly) {
    const Answer broken{http::status::bad_request, "text/plain", "bad X-Forwarded-For\n"};
    const Answer full{http::status::too_many_requests, "text/plain", "too many connections\n"};
    struct Case {
        const char* peer;
        std::vector<std::string> forwardedFor;
        std::optional<Answer> refusal;
        const char* client;
    };
    const Case cases[] = {
        {"127.0.0.1", {}, std::nullopt, "127.0.0.1"},
        {"127.0.0.1", {"198.51.100.7"}, std::nullopt, "198.51.100.7"},
        {"127.0.0.1", {"192.0.2.1, 198.51.100.7", "127.0.0.1"}, std::nullopt, "198.51.100.7"},
        {"127.0.0.1", {"not an address"}, broken, "127.0.0.1"},
        {"127.0.0.1", {"203.0.113.9"}, full, "203.0.113.9"},
        {"192.0.2.1", {"198.51.100.7"}, std::nullopt, "192.0.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forwardedFor.empty() ? std::string() : c.forwardedFor.front());
        HttpRequest request(http::verb::get, "/", 11);
        for (const std::string& value : c.forwardedFor) {
            // insert() adds a further field of the same name where set() would replace it, so the
            // third row really sends two.
            request.insert("X-Forwarded-For", value);
        }
        ClientAddress client(state_, asio::ip::make_address(c.peer));
        ConnectionSlot slot = *state_.takeSlot();
        const std::optional<Answer> refusal = client.readForwardedFor(request, slot);
        EXPECT_EQ(refusal.has_value(), c.refusal.has_value());
        // The check above does not end the test, so both are tested before they are dereferenced.
        if (refusal && c.refusal) {
            EXPECT_EQ(refusal->status, c.refusal->status);
            EXPECT_EQ(refusal->body, c.refusal->body);
        }
        EXPECT_EQ(client.address().to_string(), c.client);
    }
}

}  // namespace
}  // namespace kelomar::relay
