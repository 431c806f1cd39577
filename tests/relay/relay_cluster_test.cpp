// SPDX-License-Identifier: Apache-2.0
// Several relay nodes as one relay: a shared registry in a real Redis, the
// cluster port between the nodes, and a real haproxy in front.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <nlohmann/json.hpp>

#include "relay/cluster_fixture.h"
#include "support/network/delaying_proxy.h"
#include "support/programs/cluster_balancer.h"
#include "support/programs/missing_program.h"

namespace kelomar::test {
namespace {

using Balance = ClusterBalancer::Balance;

constexpr std::size_t kHosts = 9;

long sum(const std::function<long(std::size_t)>& each) {
    long total = 0;
    for (std::size_t node = 0; node < RelayClusterTest::kNodes; ++node) {
        total += each(node);
    }
    return total;
}

class RelayBalancerTest : public RelayClusterTest, public ::testing::WithParamInterface<Balance> {};

// Hosts, their clients and their data connections all come through the
// balancer; a hashing balancer sends each host's connections to one node,
// a round-robin one spreads them and the nodes forward.
TEST_P(RelayBalancerTest, EverySessionJoinsThroughTheBalancer) {
    std::optional<ClusterBalancer> balancer = ClusterBalancer::start(GetParam(), ports());
    if (!balancer) {
        KELOMAR_MISSING_PROGRAM("haproxy is not installed (scripts/setup.sh installs it)");
    }
    std::vector<TestHost> hosts;
    std::vector<std::unique_ptr<TestWebSocket>> controls;
    for (std::size_t i = 0; i < kHosts; ++i) {
        hosts.push_back(newHost());
        controls.push_back(connectHost(balancer->port(), hosts.back()));
    }
    for (const TestHost& host : hosts) {
        ASSERT_TRUE(eventually([&] { return !holderOf(host.id).empty(); }));
    }
    for (std::size_t i = 0; i < kHosts; ++i) {
        expectSession(hosts[i], *controls[i], balancer->port(), balancer->port());
    }
    // The hosts are spread: more than one node holds some.
    std::size_t nodesWithHosts = 0;
    for (std::size_t node = 0; node < kNodes; ++node) {
        nodesWithHosts += metric(node, "kelomar_relay_connections\\{kind=\"host\"\\}") > 0;
    }
    EXPECT_GT(nodesWithHosts, 1u);
    const long forwarded = sum(
        [&](std::size_t node) { return metric(node, "kelomar_relay_cluster_forwarded_total"); });
    if (GetParam() == Balance::hashing) {
        EXPECT_EQ(forwarded, 0);
    } else {
        EXPECT_GT(forwarded, 0);
        EXPECT_EQ(forwarded, sum([&](std::size_t node) {
                      return metric(node, "kelomar_relay_cluster_received_total");
                  }));
    }
}

INSTANTIATE_TEST_SUITE_P(Balancers, RelayBalancerTest,
                         ::testing::Values(Balance::hashing, Balance::roundRobin),
                         [](const ::testing::TestParamInfo<Balance>& balance) {
                             return balance.param == Balance::hashing ? "Hashing" : "RoundRobin";
                         });

// Each node reaches a host held by any other, for clients and data
// connections alike; a host that no node holds is 4404 everywhere.
TEST_F(RelayClusterTest, AnyNodeReachesAHostHeldByAnother) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    for (std::size_t client = 0; client < kNodes; ++client) {
        for (std::size_t accept = 0; accept < kNodes; ++accept) {
            expectSession(host, *control, port(client), port(accept));
        }
    }
    for (std::size_t node = 0; node < kNodes; ++node) {
        EXPECT_EQ(clientRefusal(port(node), newHost().id), 4404);
    }
    EXPECT_EQ(metric(0, "kelomar_relay_cluster_forwarded_total"), 0);
    EXPECT_GT(metric(0, "kelomar_relay_cluster_received_total"), 0);
}

// A host's connection is answered only once the registry has it: a client
// that comes the moment the host is connected finds it from any node.
TEST_F(RelayClusterTest, ConnectedHostIsFoundFromEveryNodeAtOnce) {
    for (std::size_t i = 0; i < 5 * kNodes; ++i) {
        const TestHost host = newHost();
        auto control = connectHost(port(i % kNodes), host);
        EXPECT_EQ(clientRefusal(port((i + 1) % kNodes), host.id), 0) << "host " << i;
    }
}

// The same when the node's Redis answers late (but within its time-out): its
// hosts wait for their registration, and its key lives through the slow
// renewals, so a client at another node never hears 4404 for them.
TEST_F(RelayClusterTest, HostWaitsForASlowRegistry) {
    DelayingProxy slowRedis(redis().port(), std::chrono::milliseconds(300));
    const std::size_t slow =
        startNode("slow", {"--redis", "redis://127.0.0.1:" + std::to_string(slowRedis.port()),
                           "--redis-timeout-ms", "1200"});
    ASSERT_TRUE(eventually(
        [&] { return output(slow).find("cluster node slow registered") != std::string::npos; }));
    for (int i = 0; i < 5; ++i) {
        const TestHost host = newHost();
        auto control = connectHost(port(slow), host);
        EXPECT_EQ(clientRefusal(port(0), host.id), 0) << "host " << i;
    }
}

// A data connection with a wrong token is refused where it lands, not forwarded.
TEST_F(RelayClusterTest, WrongTokenIsRefusedWithoutForwarding) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    TestWebSocket data(port(1), "/v1/accept?id=" + host.id + "&session=x",
                       TestWebSocket::Options{newHost().bearer()});
    EXPECT_EQ(data.closeCode(), 4401);
    EXPECT_EQ(metric(1, "kelomar_relay_cluster_forwarded_total"), 0);
}

// The cluster port hands connections over only to a node that proves it
// holds the shared secret in the TLS handshake; anyone else, in plain text
// or in TLS without the key, is dropped before a request is read.
TEST_F(RelayClusterTest, ClusterPortRefusesALinkWithoutTheSecret) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    const std::string request =
        "KELOMAR-CLUSTER/1 node1 127.0.0.1\r\nGET /v1/connect?id=" + host.id +
        " HTTP/1.1\r\nHost: relay\r\nConnection: Upgrade\r\n"
        "Upgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n\r\n";
    asio::io_context context;
    {
        tcp::socket socket(context);
        socket.connect({asio::ip::address_v4::loopback(), clusterPort(0)});
        const timeval limit{5, 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        asio::write(socket, asio::buffer(request));
        boost::system::error_code error;
        std::array<char, 512> reply{};
        std::size_t got = 0;
        while (!error) {
            got += socket.read_some(asio::buffer(reply), error);
        }
        // At most a TLS alert, never an HTTP answer.
        EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset) << error;
        EXPECT_EQ(std::string(reply.data(), std::min(got, reply.size())).find("HTTP"),
                  std::string::npos);
    }
    {
        asio::ssl::context noKey(asio::ssl::context::tls_client);
        beast::ssl_stream<tcp::socket> tls(tcp::socket(context), noKey);
        tls.next_layer().connect({asio::ip::address_v4::loopback(), clusterPort(0)});
        boost::system::error_code error;
        tls.handshake(asio::ssl::stream_base::client, error);
        EXPECT_TRUE(error);
    }
    EXPECT_TRUE(
        eventually([&] { return metric(0, "kelomar_relay_cluster_links_refused_total") == 2; }));
    EXPECT_EQ(metric(0, "kelomar_relay_sessions_pending"), 0);
    EXPECT_EQ(metric(0, "kelomar_relay_cluster_received_total"), 0);
}

// Renewals far apart: only the message published with a registration can
// tell another node in time.
class RelayClusterSlowRenewalTest : public RelayClusterTest {
  protected:
    RelayClusterSlowRenewalTest() {
        registrationTtlMs_ = 120'000;
        renewIntervalMs_ = 60'000;
    }
};

// The same host registering on another node: the older control connection
// is closed with 4000 (told by the published registration, not a renewal)
// and the newer one is the host's only holder.
TEST_F(RelayClusterSlowRenewalTest, NewerRegistrationElsewhereReplacesTheOlder) {
    const TestHost host = newHost();
    auto older = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    auto newer = connectHost(port(1), host);
    EXPECT_EQ(older->closeCode(), 4000);
    EXPECT_EQ(holderOf(host.id), "node1");
    EXPECT_TRUE(
        eventually([&] { return metric(0, "kelomar_relay_connections\\{kind=\"host\"\\}") == 0; }));
    expectSession(host, *newer, port(2), port(0));
}

// A node killed: hosts on the other nodes stay reachable from every node
// left; its hosts, reconnected elsewhere, are reachable again at once; and
// its stale registrations go once their time is up.
TEST_F(RelayClusterTest, KilledNodesHostsAreReachableOnceReconnected) {
    std::vector<TestHost> hosts;
    std::vector<std::unique_ptr<TestWebSocket>> controls;
    for (std::size_t i = 0; i < 5 * kNodes; ++i) {
        hosts.push_back(newHost());
        controls.push_back(connectHost(port(i % kNodes), hosts.back()));
    }
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        ASSERT_TRUE(eventually(
            [&] { return holderOf(hosts[i].id) == "node" + std::to_string(i % kNodes); }));
    }
    kill(2);
    // The dead node's key goes long before its hosts' keys, and the first
    // lookup of one of its hosts drops that registration.
    const std::string stale = hosts[2].id;
    ASSERT_TRUE(eventually([&] { return redis().get("kelomar-relay:node:node2").empty(); },
                           std::chrono::milliseconds(2000)));
    ASSERT_EQ(holderOf(stale), "node2");
    EXPECT_EQ(clientRefusal(port(1), stale), 4404);
    EXPECT_EQ(holderOf(stale), "");
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i % kNodes == 2) {
            EXPECT_EQ(controls[i]->closeCode(), 0);  // the connection just ended
            continue;
        }
        for (std::size_t node = 0; node < 2; ++node) {
            expectSession(hosts[i], *controls[i], port(node), port(node));
        }
    }
    for (std::size_t i = 2; i < hosts.size(); i += kNodes) {
        controls[i] = connectHost(port(0), hosts[i]);
        ASSERT_TRUE(eventually([&] { return holderOf(hosts[i].id) == "node0"; }));
        expectSession(hosts[i], *controls[i], port(1), port(1));
    }
}

// Redis restarted empty: every node says so once, keeps its own hosts, and
// registers them again when Redis is back; forwarding works again.
TEST_F(RelayClusterTest, RedisRestartedRegistrationsAreRestored) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    redis().stop();
    ASSERT_TRUE(eventually([&] { return metric(0, "kelomar_relay_redis_up") == 0; }));
    // Without the registry, a node still serves what meets on it.
    expectSession(host, *control, port(0), port(0));
    ASSERT_TRUE(redis().restart());
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    ASSERT_TRUE(everyNodeSeesRedis());
    expectSession(host, *control, port(1), port(2));
    for (std::size_t node = 0; node < kNodes; ++node) {
        const std::string log = output(node);
        const std::size_t first = log.find("registry lost");
        EXPECT_NE(first, std::string::npos) << log;
        EXPECT_EQ(log.find("registry lost", first + 1), std::string::npos) << log;
        EXPECT_NE(log.find("registry reachable again"), std::string::npos) << log;
    }
}

// Redis that takes commands but refuses to write (out of memory under
// noeviction): the nodes say the registry is down, once, and register their
// hosts again when it writes again.
TEST_F(RelayClusterTest, RedisRefusingWritesCountsAsDown) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory-policy", "noeviction"}), "OK");
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory", "1"}), "OK");
    EXPECT_TRUE(eventually([&] { return metric(0, "kelomar_relay_redis_up") == 0; }));
    // Renewals refused: the registration runs out.
    EXPECT_TRUE(eventually([&] { return holderOf(host.id).empty(); }));
    EXPECT_EQ(metric(0, "kelomar_relay_redis_up"), 0);
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory", "0"}), "OK");
    ASSERT_TRUE(everyNodeSeesRedis());
    EXPECT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    expectSession(host, *control, port(1), port(2));
    const std::string log = output(0);
    const std::size_t first = log.find("registry lost");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("OOM", first), std::string::npos) << log;
    EXPECT_EQ(log.find("registry lost", first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("registry reachable again", first), std::string::npos) << log;
}

// A host that reconnects to another node while no node can write to Redis
// is the newest registration when Redis writes again: the older connection
// is the one closed, whichever node renews first.
TEST_F(RelayClusterTest, HostOnlineDuringAnOutageIsTheNewestWhenRedisReturns) {
    const TestHost host = newHost();
    auto older = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory-policy", "noeviction"}), "OK");
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory", "1"}), "OK");
    ASSERT_TRUE(eventually([&] {
        return metric(0, "kelomar_relay_redis_up") == 0 && metric(1, "kelomar_relay_redis_up") == 0;
    }));
    auto newer = connectHost(port(1), host);
    ASSERT_TRUE(newer->ping());
    // The older registration is still there when Redis writes again.
    ASSERT_EQ(holderOf(host.id), "node0");
    ASSERT_EQ(redis().run({"CONFIG", "SET", "maxmemory", "0"}), "OK");
    EXPECT_EQ(older->closeCode(), 4000);
    EXPECT_TRUE(eventually([&] { return holderOf(host.id) == "node1"; }));
    EXPECT_TRUE(newer->ping());
    ASSERT_TRUE(everyNodeSeesRedis());
    expectSession(host, *newer, port(2), port(0));
}

// Redis that asks for a password: the nodes log in, as the default user or
// as an ACL user of their own, on every connection, also after Redis came
// back, and work as they do without.
class RelayClusterLoginTest : public RelayClusterTest,
                              public ::testing::WithParamInterface<std::string> {
  protected:
    RelayClusterLoginTest() {
        redisPassword_ = true;
        redisUser_ = GetParam();
    }
};

TEST_P(RelayClusterLoginTest, NodesLogInOnEveryConnection) {
    ASSERT_THAT(redis().run({"GET", "kelomar-relay:node:node0"}, false),
                ::testing::HasSubstr("NOAUTH"));
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    ASSERT_TRUE(everyNodeSeesRedis());
    expectSession(host, *control, port(1), port(2));
    if (!redisUser_.empty()) {
        // Both connections of every node, and no other, as that user.
        const std::string clients = redis().run({"CLIENT", "LIST"});
        std::size_t asUser = 0;
        for (std::size_t at = clients.find("user=" + redisUser_ + " "); at != std::string::npos;
             at = clients.find("user=" + redisUser_ + " ", at + 1)) {
            ++asUser;
        }
        EXPECT_EQ(asUser, 2 * kNodes) << clients;
    }
    redis().stop();
    ASSERT_TRUE(eventually([&] { return metric(0, "kelomar_relay_redis_up") == 0; }));
    ASSERT_TRUE(redis().restart());
    // Restarted empty, without the user until it is made again.
    ASSERT_TRUE(redisUser_.empty() || createRedisUser());
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    ASSERT_TRUE(everyNodeSeesRedis());
    expectSession(host, *control, port(2), port(1));
}

INSTANTIATE_TEST_SUITE_P(Logins, RelayClusterLoginTest, ::testing::Values("", "relay"),
                         [](const ::testing::TestParamInfo<std::string>& user) {
                             return user.param.empty() ? "DefaultUser" : "AclUser";
                         });

// The failed logins Redis has counted (its ACL log of refused AUTHs).
long refusedLogins(const RedisServer& redis) {
    const std::string log = redis.run({"ACL", "LOG"});
    long total = 0;
    for (std::size_t at = log.find("count\n"); at != std::string::npos;
         at = log.find("count\n", at + 1)) {
        total += std::atol(log.c_str() + at + 6);
    }
    return total;
}

class RelayClusterPasswordTest : public RelayClusterTest {
  protected:
    RelayClusterPasswordTest() { redisPassword_ = true; }
};

// A node given the wrong password: Redis refuses every login; the node says
// so once however often it retries, reports Redis down, registers nothing
// and still serves what meets on it.
TEST_F(RelayClusterPasswordTest, WrongPasswordCountsAsRedisDown) {
    const std::size_t wrong =
        startNode("node3", {"--redis-password-file", secretFile(newSecret())});
    ASSERT_TRUE(eventually([&] { return refusedLogins(redis()) >= 5; }));
    EXPECT_EQ(metric(wrong, "kelomar_relay_redis_up"), 0);
    const std::string log = output(wrong);
    const std::size_t first = log.find("registry unreachable");
    ASSERT_NE(first, std::string::npos) << log;
    EXPECT_NE(log.find("login refused: WRONGPASS", first), std::string::npos) << log;
    EXPECT_EQ(log.find("registry ", first + 1), std::string::npos) << log;
    const TestHost host = newHost();
    auto control = connectHost(port(wrong), host);
    expectSession(host, *control, port(wrong), port(wrong));
    EXPECT_EQ(holderOf(host.id), "");
    EXPECT_EQ(clientRefusal(port(0), host.id), 4404);
    EXPECT_EQ(redis().get("kelomar-relay:node:node3"), "");
    EXPECT_EQ(metric(wrong, "kelomar_relay_redis_up"), 0);
}

// A short upgrade time-out, which also bounds how long a forwarded
// connection's peer may take to accept what is written to it.
class RelayClusterShortTimeoutTest : public RelayClusterTest {
  protected:
    RelayClusterShortTimeoutTest() {
        upgradeTimeoutMs_ = 500;
        idleTimeoutMs_ = 1'000;
    }
};

// A connection to the cluster port that never starts its handshake is
// closed once the greeting time is up.
TEST_F(RelayClusterShortTimeoutTest, SilentClusterLinkIsClosed) {
    asio::io_context context;
    tcp::socket socket(context);
    socket.connect({asio::ip::address_v4::loopback(), clusterPort(0)});
    const timeval limit{5, 0};
    ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    const auto start = std::chrono::steady_clock::now();
    boost::system::error_code error;
    char byte = 0;
    EXPECT_EQ(socket.read_some(asio::buffer(&byte, 1), error), 0u);
    EXPECT_EQ(error, asio::error::eof);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_TRUE(
        eventually([&] { return metric(0, "kelomar_relay_cluster_links_refused_total") == 1; }));
}

// Few connection slots for the public port.
class RelayClusterFewSlotsTest : public RelayClusterTest {
  protected:
    RelayClusterFewSlotsTest() { extraFlags_ = {"--max-connections", "5"}; }
};

// Connections to the cluster port that have not authenticated hold none of
// the relay's connection slots: hosts and clients still get in.
TEST_F(RelayClusterFewSlotsTest, UnauthenticatedClusterLinksTakeNoRelaySlot) {
    asio::io_context context;
    std::vector<tcp::socket> silent;
    for (int i = 0; i < 8; ++i) {
        silent.emplace_back(context).connect({asio::ip::address_v4::loopback(), clusterPort(0)});
    }
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    expectSession(host, *control, port(0), port(0));
}

// A forwarded client that stops reading while its host sends: the node that
// forwards it drops the connection once a write waits too long, and the
// session ends on the holder too, instead of being pinned there for ever.
TEST_F(RelayClusterShortTimeoutTest, ForwardedClientThatStopsReadingIsDropped) {
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    TestWebSocket client(port(1), "/v1/connect?id=" + host.id);
    const TestWebSocket::Event event = control->receive();
    const auto* announcement = std::get_if<TestWebSocket::Message>(&event);
    ASSERT_NE(announcement, nullptr);
    const std::string session = nlohmann::json::parse(announcement->payload).at("session");
    keepSecret(session);
    TestWebSocket data(port(0), "/v1/accept?id=" + host.id + "&session=" + session,
                       TestWebSocket::Options{host.bearer()});
    client.send("hello", true);
    ASSERT_EQ(data.receive(), TestWebSocket::Event(TestWebSocket::Message{"hello", true}));
    ASSERT_EQ(metric(1, "kelomar_relay_cluster_forwarded_total"), 1);
    // The client reads no more; the host writes until it no longer can.
    const std::string chunk(64 * 1024, 'x');
    try {
        for (int i = 0; i < 4096; ++i) {
            data.send(chunk, true);
        }
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(
        eventually([&] { return metric(0, "kelomar_relay_connections\\{kind=\"client\"\\}") == 0; },
                   std::chrono::seconds(3)));
}

// A node's SIGTERM removes its registrations: the host is unknown at once.
// A link still greeting on the cluster port is dropped on the way out.
TEST_F(RelayClusterTest, StoppedNodeRemovesItsRegistrations) {
    const TestHost host = newHost();
    auto control = connectHost(port(1), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node1"; }));
    asio::io_context context;
    tcp::socket greeting(context);
    greeting.connect({asio::ip::address_v4::loopback(), clusterPort(1)});
    // Accepted in turn: once the node has refused a later connection, it
    // holds the silent one.
    tcp::socket refused(context);
    refused.connect({asio::ip::address_v4::loopback(), clusterPort(1)});
    asio::write(refused, asio::buffer(std::string("not TLS\r\n")));
    ASSERT_TRUE(
        eventually([&] { return metric(1, "kelomar_relay_cluster_links_refused_total") == 1; }));
    EXPECT_EQ(stopNode(1), 0);
    EXPECT_EQ(control->closeCode(), 1001);
    EXPECT_EQ(holderOf(host.id), "");
    EXPECT_EQ(redis().get("kelomar-relay:node:node1"), "");
}

// A stopping node has the nodes it forwards connections to close them with
// 1001, as it closes its own: their clients and hosts see the relay going
// away rather than a broken connection. It exits once they have ended, long
// before its shutdown time-out; the same node back after a restart forwards
// as before.
TEST_F(RelayClusterTest, StoppingNodeHasItsForwardedConnectionsClosedWith1001) {
    const auto startEdge = [&](const std::vector<std::string>& flags) {
        const std::size_t edge = startNode("edge", flags);
        EXPECT_TRUE(eventually([&] {
            return output(edge).find("cluster node edge registered") != std::string::npos;
        }));
        return edge;
    };
    const std::size_t edge = startEdge({"--shutdown-timeout-ms", "60000"});
    const TestHost host = newHost();
    auto control = connectHost(port(0), host);
    ASSERT_TRUE(eventually([&] { return holderOf(host.id) == "node0"; }));
    const Session forwardedClient = openSession(host, *control, port(edge), port(0));
    const Session forwardedData = openSession(host, *control, port(0), port(edge));
    const Session local = openSession(host, *control, port(0), port(0));
    ASSERT_EQ(metric(edge, "kelomar_relay_cluster_forwarded_total"), 2);

    // Stopped meanwhile: the clients here answer the close frames.
    std::future<int> stopped = std::async(std::launch::async, [&] { return stopNode(edge); });
    EXPECT_EQ(forwardedClient.client->closeCode(), 1001);
    EXPECT_EQ(forwardedClient.data->closeCode(), 1000);
    EXPECT_EQ(forwardedData.data->closeCode(), 1001);
    EXPECT_EQ(forwardedData.client->closeCode(), 1000);
    EXPECT_EQ(stopped.get(), 0);
    EXPECT_THAT(output(0),
                ::testing::HasSubstr("cluster node edge is stopping: closing the 2 connections"));
    local.client->send("still here", true);
    EXPECT_EQ(local.data->receive(),
              TestWebSocket::Event(TestWebSocket::Message{"still here", true}));

    const std::size_t back = startEdge({});
    expectSession(host, *control, port(back), port(back));
    EXPECT_EQ(metric(back, "kelomar_relay_cluster_forwarded_total"), 2);
}

// Two nodes of one name overwrite each other's address: both say so.
TEST_F(RelayClusterTest, NodesSharingANameAreReported) {
    const std::size_t twin = startNode("node0", {});
    const std::string warning = "another node named node0 runs at 127.0.0.1:";
    EXPECT_TRUE(eventually([&] {
        return output(0).find(warning) != std::string::npos &&
               output(twin).find(warning) != std::string::npos;
    }));
    EXPECT_EQ(output(1).find("another node"), std::string::npos);
}

TEST(RelayClusterCommandLineTest, RefusesIncompleteOptionsAndOpenSecretFiles) {
    auto file = [](const std::string& name, const std::string& content, mode_t mode) {
        const std::string path = ::testing::TempDir() + name;
        std::ofstream(path) << content << '\n';
        ::chmod(path.c_str(), mode);
        return path;
    };
    const std::string openSecret = file("kelomar-open-secret", std::string(40, 's'), 0644);
    const std::string secret = file("kelomar-secret", std::string(40, 's'), 0600);
    const std::string openPassword = file("kelomar-open-password", "pppppppp", 0640);
    const std::vector<std::string> node = {
        "--redis",          "redis://127.0.0.1:1", "--node-name",           "a",
        "--cluster-listen", "127.0.0.1:0",         "--cluster-secret-file", openSecret};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.begin(), node.begin(), node.end());
        return more;
    };
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        std::string output;
    };
    const Case cases[] = {
        {{"--help"}, 0, "--cluster-secret-file ARCHIVO"},
        {{"--redis", "redis://127.0.0.1:6379"}, 2, "van juntas"},
        {{"--node-name", "a b"}, 2, "valor no válido para --node-name"},
        {with({"--cluster-listen", "0.0.0.0:7000"}), 2, "no un comodín"},
        {with({"--cluster-ttl-ms", "1000", "--cluster-renew-ms", "1000"}), 2,
         "--cluster-renew-ms debe ser menor que --cluster-ttl-ms"},
        {with({"--cluster-ttl-ms", "3000", "--cluster-renew-ms", "1000", "--redis-timeout-ms",
               "2000"}),
         2, "--cluster-ttl-ms debe ser mayor que --cluster-renew-ms más --redis-timeout-ms"},
        {node, 1,
         "archivo del secreto del clúster " + openSecret + ": pueden leerlo o escribirlo otros"},
        {{"--help"}, 0, "--redis-password-file ARCHIVO"},
        {{"--redis", "redis://relay:pppppppp@127.0.0.1:6379"},
         2,
         "cualquier usuario local puede leer"},
        {{"--redis", "redis://:pppppppp@127.0.0.1:6379"}, 2, "cualquier usuario local puede leer"},
        {with({"--redis", "redis://relay@127.0.0.1:1"}), 2,
         "un usuario de Redis en --redis necesita --redis-password-file"},
        {with({"--cluster-secret-file", secret, "--redis-password-file", "/nonexistent"}), 1,
         "archivo de la contraseña de Redis /nonexistent: No such file"},
        // The user is taken; the password file is then read, and refused.
        {with({"--cluster-secret-file", secret, "--redis", "redis://relay@127.0.0.1:1",
               "--redis-password-file", openPassword}),
         1,
         "archivo de la contraseña de Redis " + openPassword +
             ": pueden leerlo o escribirlo otros"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        const RelayRun run = runRelay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, ::testing::HasSubstr(c.output));
        EXPECT_EQ(run.output.find("ssssssss"), std::string::npos) << "the secret was shown";
        EXPECT_EQ(run.output.find("pppppppp"), std::string::npos) << "the password was shown";
    }
    for (const std::string& path : {openSecret, secret, openPassword}) {
        ::unlink(path.c_str());
    }
}

}  // namespace
}  // namespace kelomar::test
