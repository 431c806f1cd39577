// SPDX-License-Identifier: Apache-2.0
// The relay's limits: per source address, per host, on open sockets and on
// slow upgrade requests.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "relay/relay_fixture.h"

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;

class RelayLimitsTest : public RelayTest {};

TEST_F(RelayLimitsTest, RefusesConnectionsBeyondEachLimitWith4429) {
    struct Case {
        const char* name;
        std::vector<std::string> flags;
        bool clients;  // or host registrations
    };
    const Case cases[] = {
        {"clients per minute", {"--clients-per-minute", "2"}, true},
        {"waiting clients per host", {"--pending-per-host", "2"}, true},
        {"registrations per minute", {"--registrations-per-minute", "2"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRelay(c.flags);
        {
            const std::vector<TestHost> hosts = {newHost(), newHost(), newHost()};
            std::unique_ptr<TestWebSocket> control;
            if (c.clients) {
                control = connectHost(hosts[0]);
            }
            // Each refused one was of the same kind as two allowed ones before it.
            auto next = [&](std::size_t i) {
                return c.clients ? connectClient(hosts[0].id) : connectHost(hosts[i]);
            };
            std::vector<std::unique_ptr<TestWebSocket>> allowed;
            allowed.push_back(next(1));
            allowed.push_back(next(2));
            EXPECT_EQ(next(0)->closeCode(), 4429);
            for (auto& socket : allowed) {
                EXPECT_TRUE(socket->ping());
            }
        }
        TearDown();
    }
}

TEST_F(RelayLimitsTest, DropsSocketsBeyondTheConnectionCap) {
    startRelay({"--max-connections", "2"});
    const TestHost first = newHost();
    const TestHost second = newHost();
    auto one = connectHost(first);
    auto two = connectHost(second);
    EXPECT_THROW(connectHost(newHost()), boost::system::system_error);
    EXPECT_THROW(httpGet(port(), "/healthz"), boost::system::system_error);
    // A freed place can be taken again.
    one->close(1000);
    EXPECT_TRUE(eventually([&] {
        try {
            return connectHost(first)->ping();
        } catch (const boost::system::system_error&) {
            return false;
        }
    }));
}

TEST_F(RelayLimitsTest, CapsTheConnectionsOfEachSourceBeforeAndAfterTheUpgrade) {
    startRelay({"--connections-per-source", "3"});
    const TestHost host = newHost();
    auto control = connectHost(host);
    asio::io_context context;
    std::vector<tcp::socket> silent;
    for (int i = 0; i < 2; ++i) {
        silent.emplace_back(context).connect({asio::ip::address_v4::loopback(), port()});
    }
    EXPECT_THROW(httpGet(port(), "/healthz"), boost::system::system_error);
    EXPECT_THROW(connectHost(newHost()), boost::system::system_error);
    // Another source is not held back.
    const TestHost other = newHost();
    TestWebSocket fromElsewhere(port(), "/v1/host?id=" + other.id,
                                {other.bearer(), nullptr, 0, asio::ip::make_address("127.0.0.9")});
    EXPECT_TRUE(fromElsewhere.ping());
    // A connection that ends gives its place back.
    silent.pop_back();
    EXPECT_TRUE(healthy());
    EXPECT_TRUE(control->ping());
}

TEST_F(RelayLimitsTest, DropsAnUpgradeRequestThatComesTooSlowly) {
    startRelay({"--upgrade-timeout-ms", "100", "--max-connections", "1"});
    asio::io_context context;
    tcp::socket silent(context);
    silent.connect({asio::ip::address_v4::loopback(), port()});
    // The relay hangs up: end of stream, long before the test's own limit.
    pollfd readable{silent.native_handle(), POLLIN, 0};
    ASSERT_EQ(::poll(&readable, 1, 5000), 1);
    char byte = 0;
    EXPECT_EQ(::recv(silent.native_handle(), &byte, 1, 0), 0);
    EXPECT_TRUE(healthy());
}

}  // namespace
}  // namespace kelomar::test
