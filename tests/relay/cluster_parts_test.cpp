// SPDX-License-Identifier: Apache-2.0
// The cluster's parts that need no other process: the Redis address, the
// secret and Redis password files, the TLS keyed by the secret, the
// introduction on a cluster link, and Redis's text in the log.
#include <gtest/gtest.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <variant>

#include "cluster/cluster_greeting.h"
#include "cluster/cluster_secret.h"
#include "cluster/cluster_tls.h"
#include "cluster/secret_file.h"
#include "cluster_options.h"
#include "event_log.h"
#include "support/network/test_certificate.h"

namespace kelomar::relay {
namespace {

TEST(RedisAddressTest, TakesAUserHostAndPortOnly) {
    struct Case {
        const char* url;
        std::optional<std::string> host;
        std::uint16_t port;
        std::string user = {};
        bool password = false;
    };
    const Case cases[] = {
        {"redis://127.0.0.1:6380", "127.0.0.1", 6380},
        {"redis://redis.internal", "redis.internal", 6379},
        {"REDIS://10.0.0.2:7000/", "10.0.0.2", 7000},
        {"redis://[::1]:6379", "::1", 6379},
        {"redis://relay@127.0.0.1:6379", "127.0.0.1", 6379, "relay"},
        {"redis://relay%40eu@[::1]", "::1", 6379, "relay@eu"},
        {"redis://@127.0.0.1:6379", std::nullopt, 0},
        {"redis://:password@127.0.0.1:6379", std::nullopt, 0, {}, true},
        {"redis://relay:password@127.0.0.1:6379", std::nullopt, 0, {}, true},
        {"redis://relay:@127.0.0.1:6379", std::nullopt, 0, {}, true},
        {"redis://127.0.0.1:6379/2", std::nullopt, 0},
        {"redis://127.0.0.1:6379?db=1", std::nullopt, 0},
        {"redis://127.0.0.1:99999", std::nullopt, 0},
        {"rediss://127.0.0.1:6379", std::nullopt, 0},
        {"http://127.0.0.1:6379", std::nullopt, 0},
        {"127.0.0.1:6379", std::nullopt, 0},
        {"redis://", std::nullopt, 0},
    };
    for (const Case& c : cases) {
        const std::optional<RedisAddress> address = RedisAddress::parse(c.url);
        ASSERT_EQ(address.has_value(), c.host.has_value()) << c.url;
        if (address) {
            EXPECT_EQ(address->host, *c.host) << c.url;
            EXPECT_EQ(address->port, c.port) << c.url;
            EXPECT_EQ(address->user, c.user) << c.url;
        }
        EXPECT_EQ(RedisAddress::holdsPassword(c.url), c.password) << c.url;
    }
}

class ClusterSecretTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_GE(sodium_init(), 0); }
    void TearDown() override { ::unlink(path_.c_str()); }

    // Writes `content` to a new file with `mode`; its path.
    const std::string& write(const std::string& content, mode_t mode) {
        std::ofstream(path_, std::ios::binary | std::ios::trunc) << content;
        ::chmod(path_.c_str(), mode);
        return path_;
    }

    std::string path_ = ::testing::TempDir() + "kelomar-secret-" + std::to_string(::getpid());
};

TEST_F(ClusterSecretTest, RefusesFilesOthersMayReadAndShortSecrets) {
    struct Case {
        std::string content;
        mode_t mode;
        const char* refusal;  // nullptr: accepted
    };
    const std::string good(40, 'k');
    const Case cases[] = {
        {good, 0600, nullptr},
        {good + "\n", 0400, nullptr},
        {good, 0640, "pueden leerlo o escribirlo otros"},
        {good, 0604, "pueden leerlo o escribirlo otros"},
        {good, 0620, "pueden leerlo o escribirlo otros"},
        {std::string(31, 'k') + "\n", 0600, "tiene menos de 32 bytes"},
        {std::string(5000, 'k'), 0600, "tiene más de 4096 bytes"},
    };
    for (const Case& c : cases) {
        const auto read = ClusterSecret::read(write(c.content, c.mode));
        if (c.refusal == nullptr) {
            EXPECT_TRUE(std::holds_alternative<ClusterSecret>(read)) << c.mode;
        } else {
            const auto* error = std::get_if<ClusterSecretError>(&read);
            ASSERT_NE(error, nullptr) << c.refusal;
            EXPECT_NE(error->message.find(c.refusal), std::string::npos) << error->message;
            EXPECT_EQ(error->message.find("kkkk"), std::string::npos) << "the secret was shown";
        }
    }
    EXPECT_TRUE(std::holds_alternative<ClusterSecretError>(ClusterSecret::read(path_ + ".none")));
}

// One line ending, whichever system wrote the file, is not part of the
// secret: nodes whose files differ only there still recognise each other.
TEST_F(ClusterSecretTest, ALineEndingIsNotPartOfTheSecret) {
    const std::string good(40, 'k');
    const auto tagOf = [&](const std::string& content) {
        return std::get<ClusterSecret>(ClusterSecret::read(write(content, 0600))).sign("m");
    };
    EXPECT_EQ(tagOf(good + "\n"), tagOf(good));
    EXPECT_EQ(tagOf(good + "\r\n"), tagOf(good));
    EXPECT_NE(tagOf(good + "\r"), tagOf(good));
}

// The Redis password file, read as the secret is, but any length will do.
TEST_F(ClusterSecretTest, RedisPasswordFileIsReadLikeTheSecret) {
    const char* const kWhat = "archivo de la contraseña de Redis";
    struct Case {
        std::string content;
        mode_t mode;
        std::optional<std::string> password;  // std::nullopt: refused
    };
    const Case cases[] = {
        {"pw", 0600, "pw"},         {"pw\n", 0400, "pw"},       {"pw\r\n", 0600, "pw"},
        {"p w\r", 0600, "p w\r"},   {"\n", 0600, std::nullopt}, {"pw", 0640, std::nullopt},
        {"pw", 0602, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto read = readSecretFile(kWhat, write(c.content, c.mode), 1, 4096);
        const auto* password = std::get_if<SecretBytes>(&read);
        ASSERT_EQ(password != nullptr, c.password.has_value()) << c.content << c.mode;
        if (password != nullptr) {
            EXPECT_EQ(std::string(password->data(), password->data() + password->size()),
                      *c.password);
        } else {
            EXPECT_EQ(
                std::get<SecretFileError>(read).message.rfind(kWhat + std::string(" ") + path_, 0),
                0u);
        }
    }
    const std::string link = path_ + ".link";
    ASSERT_EQ(::symlink(write("pw", 0600).c_str(), link.c_str()), 0);
    EXPECT_TRUE(std::holds_alternative<SecretFileError>(readSecretFile(kWhat, link, 1, 4096)));
    ::unlink(link.c_str());
}

TEST(ClusterGreetingTest, ReadsOnlyAWellFormedIntroduction) {
    const asio::ip::address client = asio::ip::make_address("203.0.113.7");
    const std::string line = cluster_greeting::introductionLine("node-a", client);
    const auto read = cluster_greeting::readIntroduction(line);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->nodeName, "node-a");
    EXPECT_EQ(read->client, client);
    const auto v6 = asio::ip::make_address("2001:db8::1");
    EXPECT_EQ(
        cluster_greeting::readIntroduction(cluster_greeting::introductionLine("n", v6))->client,
        v6);

    const std::string refused[] = {
        "KELOMAR-CLUSTER/1 node-a 203.0.113.7",        // no line ending
        "KELOMAR-CLUSTER/2 node-a 203.0.113.7\r\n",    // another version
        "node-a 203.0.113.7\r\n",                      // no greeting word
        "KELOMAR-CLUSTER/1 node a 203.0.113.7\r\n",    // a space in the name
        "KELOMAR-CLUSTER/1 node-a 203.0.113.7 x\r\n",  // more after the address
        "KELOMAR-CLUSTER/1 node-a 203.0.113.07\r\n",   // another spelling
        "KELOMAR-CLUSTER/1 node-a relay.example\r\n",  // a name, not an address
        "KELOMAR-CLUSTER/1 node-a\r\n",
        "KELOMAR-CLUSTER/1 " + std::string(300, 'n') + " 203.0.113.7\r\n",
    };
    for (const std::string& wrong : refused) {
        EXPECT_FALSE(cluster_greeting::readIntroduction(wrong)) << wrong;
        EXPECT_FALSE(cluster_greeting::readDeparture(wrong)) << wrong;
    }
}

TEST(ClusterGreetingTest, TellsADepartureFromAnIntroduction) {
    const std::string line = cluster_greeting::departureLine("node-a");
    EXPECT_EQ(cluster_greeting::readDeparture(line), "node-a");
    EXPECT_FALSE(cluster_greeting::readIntroduction(line));
    EXPECT_FALSE(cluster_greeting::readDeparture(
        cluster_greeting::introductionLine("node-a", asio::ip::make_address("203.0.113.7"))));
    const std::string refused[] = {
        "KELOMAR-CLUSTER/1 stopping\r\n",         // no name
        "KELOMAR-CLUSTER/1 node a stopping\r\n",  // a space in the name
        "KELOMAR-CLUSTER/1 node-a stopping",      // no line ending
        "KELOMAR-CLUSTER/1 node-a stopping now\r\n",
    };
    for (const std::string& wrong : refused) {
        EXPECT_FALSE(cluster_greeting::readDeparture(wrong)) << wrong;
    }
}

// Two ends of a loopback connection, each making its TLS handshake with its
// own context: whether each side finished it, and whether the pre-shared key
// was what it finished with (ClusterTls::proven).
struct HandshakeResult {
    bool server = false;
    bool client = false;
    bool serverProven = false;
    bool clientProven = false;
};

HandshakeResult handshake(asio::ssl::context& serverContext, asio::ssl::context& clientContext) {
    asio::io_context context;
    tcp::acceptor acceptor(context, {asio::ip::address_v4::loopback(), 0});
    beast::ssl_stream<tcp::socket> server(tcp::socket(context), serverContext);
    beast::ssl_stream<tcp::socket> client(tcp::socket(context), clientContext);
    client.next_layer().connect(acceptor.local_endpoint());
    acceptor.accept(server.next_layer());
    HandshakeResult result;
    server.async_handshake(asio::ssl::stream_base::server, [&](const boost::system::error_code& e) {
        result.server = !e;
        result.serverProven = !e && ClusterTls::proven(server.native_handle());
        if (e) {
            server.next_layer().close();
        }
    });
    client.async_handshake(asio::ssl::stream_base::client, [&](const boost::system::error_code& e) {
        result.client = !e;
        result.clientProven = !e && ClusterTls::proven(client.native_handle());
        if (e) {
            client.next_layer().close();
        }
    });
    context.run_for(std::chrono::seconds(10));
    return result;
}

TEST_F(ClusterSecretTest, OnlyNodesWithTheSameSecretCompleteALink) {
    const ClusterSecret secret =
        std::get<ClusterSecret>(ClusterSecret::read(write(std::string(40, 'a'), 0600)));
    const ClusterSecret other =
        std::get<ClusterSecret>(ClusterSecret::read(write(std::string(40, 'b'), 0600)));
    ClusterTls ours(secret);
    ClusterTls same(secret);
    ClusterTls theirs(other);
    // An ordinary TLS client, offering no key: it would need a certificate.
    asio::ssl::context plain(asio::ssl::context::tls_client);
    // An ordinary TLS 1.3 server, which ignores the key and shows a
    // certificate of its own instead, as anyone could who took a node's
    // address or wrote one into the registry.
    asio::ssl::context certified(asio::ssl::context::tls_server);
    SSL_CTX_set_min_proto_version(certified.native_handle(), TLS1_3_VERSION);
    const test::TestCertificate certificate = test::makeTestCertificate("IP:127.0.0.1");
    certified.use_certificate_chain(asio::buffer(certificate.certificatePem));
    certified.use_private_key(asio::buffer(certificate.privateKeyPem), asio::ssl::context::pem);

    const HandshakeResult accepted = handshake(ours.server(), same.client());
    EXPECT_TRUE(accepted.server && accepted.client);
    EXPECT_TRUE(accepted.serverProven && accepted.clientProven);
    const HandshakeResult otherClient = handshake(ours.server(), theirs.client());
    EXPECT_FALSE(otherClient.server || otherClient.client);
    // The node that forwards is not fooled by a node with another secret either.
    const HandshakeResult otherServer = handshake(theirs.server(), ours.client());
    EXPECT_FALSE(otherServer.server || otherServer.client);
    const HandshakeResult noKey = handshake(ours.server(), plain);
    EXPECT_FALSE(noKey.server || noKey.client);
    // Nor by a server with a certificate and no key: the handshake fails on
    // both sides, before either could write.
    const HandshakeResult impostor = handshake(certified, ours.client());
    EXPECT_FALSE(impostor.server || impostor.client);
}

// Redis's text in a log line: whatever it holds, it stays on one line, moves
// no cursor and is ASCII.
TEST(EventLogTest, EscapesTextFromOutside) {
    struct Case {
        std::string text;
        std::string logged;
    };
    const Case cases[] = {
        {"ERR wrong number of arguments", "ERR wrong number of arguments"},
        {"two\nlines\r\n", "two\\x0alines\\x0d\\x0a"},
        {"\x1b[2Jcleared", "\\x1b[2Jcleared"},
        {"back\\slash", "back\\\\slash"},
        {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
        {"del\x7f", "del\\x7f"},
        {"caf\xc3\xa9 \xff\xfe", "caf\\xc3\\xa9 \\xff\\xfe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(escapedForLog(c.text), c.logged) << c.text;
    }
}

}  // namespace
}  // namespace kelomar::relay
