// SPDX-License-Identifier: Apache-2.0
// The relay behind proxies: each client's own address through a real
// haproxy (PROXY protocol v2 and v1, X-Forwarded-For), broken PROXY headers,
// peers that are not trusted, and wrong tokens counted apart.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "relay/relay_fixture.h"
#include "support/programs/haproxy.h"
#include "support/programs/missing_program.h"

namespace kelomar::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Checks which address the relay takes a connection to come from, reading it off the registration
// limits and the "online from" lines in the log. Tests register hosts from chosen loopback
// addresses, directly or through haproxy, or send raw bytes to see how a PROXY header is received.
// Since direct peers connect from loopback, --trusted-proxy decides in each test whether their
// word about the client counts. The last test applies the same per-source counting to wrong
// tokens.
class RelayProxyTest : public RelayTest {
  protected:
    // A control connection for `host` from the loopback address `source`,
    // through `port`, with `headers` added to its upgrade request.
    std::unique_ptr<TestWebSocket> hostFrom(const TestHost& host, const std::string& source,
                                            std::uint16_t through,
                                            TestWebSocket::Headers headers = {}) {
        keepSecret(host.token);
        TestWebSocket::Options options{host.bearer()};
        options.source = asio::ip::make_address(source);
        options.headers = std::move(headers);
        return std::make_unique<TestWebSocket>(through, "/v1/host?id=" + host.id, options);
    }
};

TEST_F(RelayProxyTest, CountsEachClientBehindHaproxyOnItsOwn) {
    startRelay({"--trusted-proxy", "127.0.0.1", "--registrations-per-minute", "2"});
    std::optional<HaProxy> haproxy = HaProxy::start(port());
    if (!haproxy) {
        KELOMAR_MISSING_PROGRAM("haproxy is not installed (scripts/setup.sh installs it)");
    }
    struct Case {
        HaProxy::Frontend frontend;
        const char* busy;   // a source that uses up its registrations
        const char* other;  // behind the same proxy
    };
    // Each frontend has addresses of its own because one relay serves all the cases: registrations
    // counted in an earlier case would still weigh on a reused address.
    const Case cases[] = {
        {HaProxy::Frontend::proxyV2, "127.0.0.2", "127.0.0.3"},
        {HaProxy::Frontend::proxyV1, "127.0.0.4", "127.0.0.5"},
        {HaProxy::Frontend::forwardFor, "127.0.0.6", "127.0.0.7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busy);
        const std::uint16_t through = haproxy->port(c.frontend);
        auto first = hostFrom(newHost(), c.busy, through);
        auto second = hostFrom(newHost(), c.busy, through);
        // The third registration from this address within the minute, one more than the limit of
        // 2.
        EXPECT_EQ(hostFrom(newHost(), c.busy, through)->closeCode(), 4429);
        // This comes through the same proxy port. If the relay counted the proxy's address, it
        // would be refused like the one before.
        auto other = hostFrom(newHost(), c.other, through);
        EXPECT_TRUE(other->ping());
        EXPECT_TRUE(first->ping());
        EXPECT_THAT(relay().output(), HasSubstr(std::string("online from ") + c.other));
    }
}

// What a peer gets for `bytes`: the relay's answer until it hangs up, or
// std::nullopt when it neither answers nor hangs up within five seconds.
std::optional<std::string> answerTo(std::uint16_t port, const std::string& bytes) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), port});
    asio::write(socket, asio::buffer(bytes));
    std::string answer;
    for (;;) {
        pollfd readable{socket.native_handle(), POLLIN, 0};
        // The five seconds apply to each wait, not to the whole answer. A hangup also makes the
        // socket readable, so only silence ends here.
        if (::poll(&readable, 1, 5000) != 1) {
            return std::nullopt;
        }
        char chunk[512];
        const ssize_t got = ::recv(socket.native_handle(), chunk, sizeof chunk, 0);
        // 0 is an orderly end and a negative value a reset, which the system sends when the relay
        // closes with input still unread. Both count as hanging up.
        if (got <= 0) {
            return answer;
        }
        answer.append(chunk, static_cast<std::size_t>(got));
    }
}

TEST_F(RelayProxyTest, DropsBrokenProxyHeadersFromTrustedPeersAtOnce) {
    startRelay({"--trusted-proxy", "127.0.0.1"});
    // The length is spelled out because the signature contains a null byte: built from the bare
    // literal, the string would stop after 4 of its 12 bytes.
    const std::string v2Signature("\r\n\r\n\0\r\nQUIT\n", 12);
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: relay\r\n\r\n";
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The first header has 34 characters and 100 spaces, 134 bytes without a line end, where PROXY
    // v1 allows 107. Most others are followed by a good request, which would be answered if the
    // relay merely skipped the header.
    const Case cases[] = {
        {"v1 without an end", "PROXY TCP4 192.0.2.7 127.0.0.1 1 2" + std::string(100, ' ')},
        {"v1 bad address", "PROXY TCP4 192.0.2.700 127.0.0.1 1 2\r\n" + request},
        {"v1 family mismatch", "PROXY TCP6 192.0.2.7 127.0.0.1 1 2\r\n" + request},
        {"v1 bare newline", "PROXY TCP4 192.0.2.7 127.0.0.1 1 2\n" + request},
        {"v2 version 1",
         v2Signature + std::string("\x11\x11\x00\x0c", 4) + std::string(12, '\x01') + request},
        {"v2 too long", v2Signature + std::string("\x21\x11\xff\xff", 4) + request},
        {"v2 datagram",
         v2Signature + std::string("\x21\x12\x00\x0c", 4) + std::string(12, '\x01') + request},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty answer means the relay hung up without a word. Silence for five seconds would
        // give std::nullopt and fail, as would an HTTP error reply.
        EXPECT_EQ(answerTo(port(), c.bytes), std::string());
    }
    EXPECT_THAT(relay().output(), HasSubstr("dropped a connection with a broken PROXY header"));
    // A good header from a trusted peer, and none at all, both work.
    EXPECT_THAT(answerTo(port(), "PROXY UNKNOWN\r\n" + request).value_or("(no answer)"),
                HasSubstr("200 OK"));
    EXPECT_EQ(httpGet(port(), "/healthz").body, "ok");
}

TEST_F(RelayProxyTest, TakesNoWordForTheClientFromOtherPeers) {
    startRelay({"--trusted-proxy", "10.0.0.0/8"});
    const TestHost host = newHost();
    auto control = hostFrom(host, "127.0.0.1", port(), {{"X-Forwarded-For", "192.0.2.9"}});
    EXPECT_TRUE(control->ping());
    EXPECT_THAT(relay().output(), HasSubstr("online from 127.0.0.1"));
    // The line above has shown that the registration is already logged, so the absence of the
    // forwarded address means it was not used.
    EXPECT_THAT(relay().output(), Not(HasSubstr("192.0.2.9")));
    const std::string request = "GET /healthz HTTP/1.1\r\nHost: relay\r\n\r\n";
    // The relay may hang up, send an error or stay silent; it just must not serve the request
    // behind the header.
    EXPECT_THAT(answerTo(port(), "PROXY TCP4 192.0.2.9 127.0.0.1 1 2\r\n" + request)
                    .value_or("(no answer)"),
                Not(HasSubstr("200 OK")));
}

TEST_F(RelayProxyTest, WalksForwardedForFromTheRightPastTrustedProxies) {
    startRelay({"--trusted-proxy", "127.0.0.1", "--trusted-proxy", "10.0.0.0/8"});
    struct Case {
        TestWebSocket::Headers headers;
        const char* logged;
    };
    const Case cases[] = {
        {{{"X-Forwarded-For", "198.51.100.1, 192.0.2.1, 10.1.1.1"}}, "from 192.0.2.1"},
        {{{"X-Forwarded-For", "198.51.100.2"}, {"X-Forwarded-For", "10.2.2.2"}},
         "from 198.51.100.2"},
        {{{"X-Forwarded-For", "10.3.3.3, 10.4.4.4"}}, "from 10.3.3.3"},
        {{}, "from 127.0.0.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        auto control = hostFrom(newHost(), "127.0.0.1", port(), c.headers);
        EXPECT_TRUE(control->ping());
        // The log keeps the lines of earlier cases, so each case must expect an address of its
        // own.
        EXPECT_THAT(relay().output(), HasSubstr(std::string("online ") + c.logged));
    }
    // An entry that is no address, sent by a trusted peer, fails the upgrade itself: there is an
    // exception and no close code.
    EXPECT_THROW(hostFrom(newHost(), "127.0.0.1", port(), {{"X-Forwarded-For", "1.2.3.4, junk"}}),
                 boost::system::system_error);
}

TEST_F(RelayProxyTest, CountsWrongTokensApartFromHostsThatAuthenticate) {
    startRelay({"--registrations-per-minute", "2", "--failed-auth-per-minute", "3"});
    const TestHost victim = newHost();
    // Three wrong tokens use up the allowance of 3; from the fourth on the answer changes from
    // 4401 to 4429.
    for (const std::uint16_t expected : {4401, 4401, 4401, 4429, 4429}) {
        EXPECT_EQ(
            connect("/v1/host?id=" + victim.id, "Bearer " + std::string(64, '0'))->closeCode(),
            expected);
    }
    // Same source and same id as the five failures. Had those counted as registrations, the limit
    // of 2 would already be spent.
    auto first = connectHost(victim);
    auto second = connectHost(newHost());
    EXPECT_TRUE(first->ping());
    EXPECT_TRUE(second->ping());
    // The third good registration is refused, so the registration limit does hold and the failures
    // had not used any of it.
    EXPECT_EQ(connectHost(newHost())->closeCode(), 4429);
}

}  // namespace
}  // namespace kelomar::test
