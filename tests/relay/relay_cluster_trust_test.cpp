// SPDX-License-Identifier: Apache-2.0
// What a cluster node takes on trust, and what it does not: it forwards only
// over a link whose other end proved it holds the cluster secret, and takes
// from Redis only answers of a registry's size, logging Redis's text escaped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <thread>

#include "cluster/cluster_secret.h"
#include "cluster/cluster_tls.h"
#include "relay/cluster_fixture.h"
#include "support/network/test_certificate.h"

namespace kelomar::test {
namespace {

// A TLS server of the test's own on 127.0.0.1, run on a thread of its own: it
// makes the handshake with `tls` on every connection and keeps what arrives
// after it, until the peer closes or an HTTP request's header has ended.
// Lifetime: `tls` outlives it.
class TlsListener {
  public:
    explicit TlsListener(asio::ssl::context& tls)
        : tls_(tls), acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~TlsListener() {
        context_.stop();
        thread_.join();
    }

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    int handshakes() const { return handshakes_; }
    int failedHandshakes() const { return failedHandshakes_; }
    std::string received() const {
        const std::lock_guard lock(mutex_);
        return received_;
    }

  private:
    struct Connection {
        Connection(tcp::socket socket, asio::ssl::context& tls) : stream(std::move(socket), tls) {}
        beast::ssl_stream<tcp::socket> stream;
        std::array<char, 4096> buffer{};
    };

    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                return;
            }
            auto connection = std::make_shared<Connection>(std::move(socket), tls_);
            connection->stream.async_handshake(
                asio::ssl::stream_base::server,
                [this, connection](const boost::system::error_code& failed) {
                    ++(failed ? failedHandshakes_ : handshakes_);
                    if (!failed) {
                        read(connection);
                    }
                });
            accept();
        });
    }

    void read(const std::shared_ptr<Connection>& connection) {
        connection->stream.async_read_some(
            asio::buffer(connection->buffer),
            [this, connection](const boost::system::error_code& error, std::size_t bytes) {
                bool ended = false;
                {
                    const std::lock_guard lock(mutex_);
                    received_.append(connection->buffer.data(), bytes);
                    ended = received_.find("\r\n\r\n") != std::string::npos;
                }
                if (!error && !ended) {
                    read(connection);
                }
            });
    }

    asio::ssl::context& tls_;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::atomic<int> handshakes_{0};
    std::atomic<int> failedHandshakes_{0};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

// A Redis of the test's own on 127.0.0.1, run on a thread of its own, for one
// node: it confirms SUBSCRIBE as Redis does and answers the first EVAL as a
// renewal in an empty registry is answered; every later EVAL, on any
// connection, gets `hostile`.
class FakeRedis {
  public:
    explicit FakeRedis(std::string hostile)
        : hostile_(std::move(hostile)), acceptor_(context_, {asio::ip::address_v4::loopback(), 0}) {
        accept();
        thread_ = std::thread([this] { context_.run(); });
    }
    ~FakeRedis() {
        context_.stop();
        thread_.join();
    }

    std::string url() const {
        return "redis://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
    }

  private:
    struct Connection {
        explicit Connection(tcp::socket s) : socket(std::move(s)) {}
        tcp::socket socket;
        std::array<char, 4096> buffer{};
        std::string in;   // what the node sent, from the first command not yet answered
        std::string out;  // the answers being written
    };

    void accept() {
        acceptor_.async_accept([this](const boost::system::error_code& error, tcp::socket socket) {
            if (error) {
                return;
            }
            read(std::make_shared<Connection>(std::move(socket)));
            accept();
        });
    }

    void read(const std::shared_ptr<Connection>& connection) {
        connection->socket.async_read_some(
            asio::buffer(connection->buffer),
            [this, connection](const boost::system::error_code& error, std::size_t bytes) {
                if (error) {
                    return;
                }
                connection->in.append(connection->buffer.data(), bytes);
                answer(connection);
            });
    }

    // Answers every command whose name has arrived, then reads on.
    void answer(const std::shared_ptr<Connection>& connection) {
        static const std::string kSubscribe = "\r\nSUBSCRIBE\r\n";
        static const std::string kEval = "\r\nEVAL\r\n";
        std::string& in = connection->in;
        connection->out.clear();
        while (true) {
            const std::size_t subscribe = in.find(kSubscribe);
            const std::size_t eval = in.find(kEval);
            if (subscribe == std::string::npos && eval == std::string::npos) {
                break;
            }
            if (subscribe < eval) {
                connection->out += "*3\r\n$9\r\nsubscribe\r\n$19\r\nkelomar-relay:hosts\r\n:1\r\n";
                in.erase(0, subscribe + kSubscribe.size());
            } else {
                connection->out += std::exchange(answeredWell_, true) ? hostile_ : "*1\r\n$-1\r\n";
                in.erase(0, eval + kEval.size());
            }
        }
        asio::async_write(connection->socket, asio::buffer(connection->out),
                          [this, connection](const boost::system::error_code& error, std::size_t) {
                              if (!error) {
                                  read(connection);
                              }
                          });
    }

    const std::string hostile_;
    bool answeredWell_ = false;
    asio::io_context context_;
    tcp::acceptor acceptor_;
    std::thread thread_;
};

// How many times `part` occurs in `text`.
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

// A TLS 1.3 server that ignores the cluster's key and shows a self-signed
// certificate instead, registered as the node that holds a host: whoever can
// write to Redis, or took a node's cluster address, could run one. The nodes
// send it nothing at all, not even a client's address; the client is served
// where it landed and hears what it hears when the holder is unreachable;
// the refusals are counted, and logged once per node address.
TEST_F(RelayClusterTest, NodeThatCannotProveTheSecretReceivesNothing) {
    asio::ssl::context certified(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(certified.native_handle(), TLS1_3_VERSION);
    const TestCertificate certificate = makeTestCertificate("IP:127.0.0.1");
    certified.use_certificate_chain(asio::buffer(certificate.certificatePem));
    certified.use_private_key(asio::buffer(certificate.privateKeyPem), asio::ssl::context::pem);
    TlsListener impostor(certified);
    const std::string address = "127.0.0.1:" + std::to_string(impostor.port());
    const TestHost host = newHost();
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:node:impostor", address}), "OK");
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:host:" + host.id, "impostor"}), "OK");
    // For comparison, a host whose node does not answer at all.
    const TestHost stranded = newHost();
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:node:gone", "127.0.0.1:1"}), "OK");
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:host:" + stranded.id, "gone"}), "OK");
    ASSERT_TRUE(everyNodeSeesRedis());

    const std::uint16_t unreachable = clientRefusal(port(2), stranded.id);
    EXPECT_EQ(unreachable, 4404);
    EXPECT_EQ(clientRefusal(port(0), host.id), unreachable);
    EXPECT_EQ(clientRefusal(port(0), host.id), unreachable);
    TestWebSocket data(port(1), "/v1/accept?id=" + host.id + "&session=unknown",
                       TestWebSocket::Options{host.bearer()});
    EXPECT_EQ(data.closeCode(), 4404);

    EXPECT_TRUE(eventually([&] { return impostor.failedHandshakes() == 3; }));
    EXPECT_EQ(impostor.handshakes(), 0);
    EXPECT_EQ(impostor.received().size(), 0u);
    EXPECT_EQ(metric(0, "kelomar_relay_cluster_forward_refusals_total"), 2);
    EXPECT_EQ(metric(1, "kelomar_relay_cluster_forward_refusals_total"), 1);
    EXPECT_EQ(metric(0, "kelomar_relay_cluster_forwarded_total"), 0);
    EXPECT_EQ(metric(1, "kelomar_relay_cluster_forwarded_total"), 0);
    const std::string line = "not forwarding to the cluster node at " + address +
                             ": it did not prove it holds the cluster secret";
    EXPECT_EQ(occurrences(output(0), line), 1u) << output(0);
    EXPECT_EQ(occurrences(output(1), line), 1u) << output(1);
}

// A holder that proves the secret gets a host's data connection without the
// host's token: the node it reached checked it, and the holder takes the
// link's word for it, so the token goes no further than the nodes the host
// talks to.
TEST_F(RelayClusterTest, ForwardedDataConnectionLeavesTheTokenBehind) {
    const auto secret = relay::ClusterSecret::read(clusterSecretFile());
    ASSERT_TRUE(std::holds_alternative<relay::ClusterSecret>(secret));
    relay::ClusterTls tls(std::get<relay::ClusterSecret>(secret));
    TlsListener holder(tls.server());
    const TestHost host = newHost();
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:node:holder",
                           "127.0.0.1:" + std::to_string(holder.port())}),
              "OK");
    ASSERT_EQ(redis().run({"SET", "kelomar-relay:host:" + host.id, "holder"}), "OK");
    ASSERT_TRUE(everyNodeSeesRedis());

    try {
        // The holder here reads the request and hangs up, never answering it.
        TestWebSocket data(port(0), "/v1/accept?id=" + host.id + "&session=unknown",
                           TestWebSocket::Options{host.bearer()});
    } catch (const boost::system::system_error&) {
    }
    ASSERT_TRUE(
        eventually([&] { return holder.received().find("\r\n\r\n") != std::string::npos; }));
    EXPECT_EQ(holder.handshakes(), 1);
    std::string request = holder.received();
    EXPECT_EQ(request.rfind("KELOMAR-CLUSTER/1 node0 127.0.0.1\r\nGET /v1/accept?id=" + host.id, 0),
              0u)
        << request;
    EXPECT_EQ(request.find(host.token), std::string::npos) << request;
    std::transform(request.begin(), request.end(), request.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(request.find("authorization"), std::string::npos) << request;
    EXPECT_EQ(metric(0, "kelomar_relay_cluster_forwarded_total"), 1);
}

// Answers no registry gives: one far longer than any, one with far more
// values, and an error whose text would start a log line of its own, clear
// the screen and break UTF-8. Each counts as Redis lost, once, with the
// reason in the log, escaped: long before the Redis time-out (a minute
// here), and without the node's memory following what Redis sends.
TEST_F(RelayClusterTest, RedisAnswersBeyondARegistrysAreRefusedAndLoggedEscaped) {
    struct Case {
        std::string hostile;
        std::string reason;
    };
    std::string values = "*100000\r\n";
    for (int i = 0; i < 100000; ++i) {
        values += ":1\r\n";
    }
    const Case cases[] = {
        {"$100000000\r\n" + std::string(512 * 1024, 'x'), "(a reply longer than 65536 bytes)"},
        {values, "(a reply of more than 1024 values)"},
        {"-ERR no\n2026-01-01T00:00:00.000Z registry reachable again\x1b[2J\xff\r\n",
         "(it answered: ERR no\\x0a2026-01-01T00:00:00.000Z registry reachable again"
         "\\x1b[2J\\xff)"},
    };
    for (const Case& c : cases) {
        FakeRedis fake(c.hostile);
        const std::size_t node = startNode("fake", {"--redis", fake.url(), "--redis-timeout-ms",
                                                    "60000", "--cluster-ttl-ms", "120000"});
        EXPECT_TRUE(eventually([&] {
            return output(node).find("registry lost at redis") != std::string::npos;
        })) << c.reason;
        EXPECT_EQ(metric(node, "kelomar_relay_redis_up"), 0);
        EXPECT_EQ(stopNode(node), 0);
        const std::string log = output(node);
        EXPECT_EQ(occurrences(log, "cluster node fake registered"), 1u) << log;
        EXPECT_EQ(occurrences(log, "registry lost at redis"), 1u) << log;
        EXPECT_EQ(occurrences(log, "registry unreachable"), 0u) << log;
        EXPECT_NE(log.find(c.reason), std::string::npos) << log;
        EXPECT_EQ(log.find("\n2026-01-01"), std::string::npos) << log;
        EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
        EXPECT_EQ(log.find('\xff'), std::string::npos) << log;
    }
}

}  // namespace
}  // namespace kelomar::test
