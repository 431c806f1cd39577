// SPDX-License-Identifier: Apache-2.0
#include "relay/cluster_fixture.h"

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <regex>

#include "support/programs/missing_program.h"

namespace kelomar::test {

// Brings the cluster up in the order its parts depend on: Redis, its login, the secret files, the
// flags that name them, then the nodes. A fatal assertion leaves early; GoogleTest still calls
// TearDown(), which copes with fewer nodes.
void RelayClusterTest::SetUp() {
    const std::string adminPassword = redisPassword_ ? newSecret() : std::string();
    std::optional<RedisServer> redis = RedisServer::start(adminPassword);
    if (!redis) {
        KELOMAR_MISSING_PROGRAM("redis-server is not installed (scripts/setup.sh installs it)");
    }
    redis_.emplace(std::move(*redis));
    std::string url = redis_->url();
    // The nodes log in with the admin password unless redisUser_ is set, which brings a password
    // of its own; when empty, no password flag is passed.
    std::string nodePassword = adminPassword;
    if (!redisUser_.empty()) {
        nodePassword = redisUserPassword_ = newSecret();
        ASSERT_TRUE(createRedisUser());
        url.insert(url.find("//") + 2, redisUser_ + "@");
    }
    clusterSecretFile_ = secretFile(newSecret());
    // Port 0 lets the system pick a free port, so that nodes and parallel tests do not collide;
    // clusterPort() reads the choice from the log.
    sharedFlags_ = {"--shutdown-timeout-ms",
                    "1000",
                    "--redis",
                    url,
                    "--cluster-listen",
                    "127.0.0.1:0",
                    "--cluster-secret-file",
                    clusterSecretFile_,
                    "--cluster-ttl-ms",
                    std::to_string(registrationTtlMs_),
                    "--cluster-renew-ms",
                    std::to_string(renewIntervalMs_),
                    "--upgrade-timeout-ms",
                    std::to_string(upgradeTimeoutMs_),
                    "--idle-timeout-ms",
                    std::to_string(idleTimeoutMs_),
                    "--redis-retry-ms",
                    "50",
                    "--redis-retry-max-ms",
                    "200",
                    "--redis-timeout-ms",
                    "1000"};
    if (!nodePassword.empty()) {
        sharedFlags_.insert(sharedFlags_.end(),
                            {"--redis-password-file", secretFile(nodePassword)});
    }
    for (std::size_t i = 0; i < kNodes; ++i) {
        startNode("node" + std::to_string(i), {});
    }
    // Waits only after all have been started, so that they come up side by side.
    for (std::size_t i = 0; i < kNodes; ++i) {
        ASSERT_TRUE(eventually([&] {
            return output(i).find("cluster node node" + std::to_string(i) + " registered") !=
                   std::string::npos;
        })) << output(i);
    }
}

// Prints the logs before anything is stopped or cleared, since output() needs the process objects.
// Entries emptied by kill() are skipped.
void RelayClusterTest::TearDown() {
    if (HasFailure()) {
        for (std::size_t node = 0; node < nodes_.size(); ++node) {
            if (nodes_[node]) {
                std::cout << "node" << node << "'s log:\n" << output(node);
            }
        }
    }
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (nodes_[node]) {
            EXPECT_EQ(stopNode(node), 0) << nodes_[node]->output();
        }
    }
    // The processes go before the files their flags name.
    nodes_.clear();
    for (const std::string& file : files_) {
        ::unlink(file.c_str());
    }
}

// The rules apply from left to right: "nocommands" takes every command away, then the "+" rules
// grant these few. A node that starts using another Redis command, or a key or channel outside the
// prefix, needs it added here, or Redis refuses it.
bool RelayClusterTest::createRedisUser() {
    // A user that may do what a node does and nothing more.
    return redis_->run({"ACL", "SETUSER", redisUser_, "on", ">" + redisUserPassword_,
                        "~kelomar-relay:*", "&kelomar-relay:*", "nocommands", "+eval", "+get",
                        "+set", "+pexpire", "+del", "+publish", "+subscribe"}) == "OK";
}

// The node's own flags go last so that they override the shared ones. Nodes are only appended, and
// a killed one keeps its empty entry, so indices stay valid: the first extra node gets 3.
std::size_t RelayClusterTest::startNode(const std::string& name,
                                        const std::vector<std::string>& flags) {
    std::vector<std::string> all = sharedFlags_;
    all.insert(all.end(), extraFlags_.begin(), extraFlags_.end());
    all.insert(all.end(), {"--node-name", name});
    all.insert(all.end(), flags.begin(), flags.end());
    nodes_.push_back(std::make_unique<RelayProcess>(all));
    return nodes_.size() - 1;
}

std::string RelayClusterTest::secretFile(const std::string& content) {
    std::string path = ::testing::TempDir() + "kelomar-cluster-secret-XXXXXX";
    // Replaces the X's in `path` itself with a unique ending, hence the writable data().
    const int fd = ::mkstemp(path.data());
    if (fd < 0) {
        ADD_FAILURE() << "cannot make " << path;
        return path;
    }
    ::close(fd);  // made with mode 600
    // Listed as soon as it exists, so TearDown() removes it. Writing then reopens the same file,
    // which keeps its mode.
    files_.push_back(path);
    std::ofstream(path) << content << '\n';
    return path;
}

// Letters alone pass unchanged through a flag, a file line or a Redis rule.
std::string RelayClusterTest::newSecret() {
    std::string secret(48, '\0');
    randombytes_buf(secret.data(), secret.size());
    for (char& c : secret) {
        // The cast to unsigned keeps the remainder within 0 to 25 where char is signed. A byte of
        // 200 gives 200 % 26 = 18, an 's'.
        c = static_cast<char>('a' + static_cast<unsigned char>(c) % 26);
    }
    keepSecret(secret);
    return secret;
}

// Does not wait: the node must already have logged the line, otherwise the test fails and the
// result is 0.
std::uint16_t RelayClusterTest::clusterPort(std::size_t node) const {
    static const std::regex kClusterPort(
        "accepting forwarded connections on 127\\.0\\.0\\.1:([0-9]+)");
    // A named copy, because `match` points into the string it searched.
    const std::string log = output(node);
    std::smatch match;
    if (!std::regex_search(log, match, kClusterPort)) {
        ADD_FAILURE() << "no cluster port in " << log;
        return 0;
    }
    return static_cast<std::uint16_t>(std::stoi(match[1]));
}

// Every node must still be there: an entry emptied by kill() would be dereferenced.
std::vector<std::uint16_t> RelayClusterTest::ports() const {
    std::vector<std::uint16_t> result;
    for (const auto& node : nodes_) {
        result.push_back(node->port());
    }
    return result;
}

std::unique_ptr<TestWebSocket> RelayClusterTest::connectHost(std::uint16_t port,
                                                             const TestHost& host) {
    return std::make_unique<TestWebSocket>(port, "/v1/host?id=" + host.id,
                                           TestWebSocket::Options{host.bearer()});
}

// The order matters: the client's arrival makes the relay announce a session on `control`, and the
// host's data connection must name that session. Different ports for client and data connection
// take the session across nodes. The messages' flag is true one way and false the other, and must
// arrive unchanged.
RelayClusterTest::Session RelayClusterTest::openSession(const TestHost& host,
                                                        TestWebSocket& control,
                                                        std::uint16_t clientPort,
                                                        std::uint16_t acceptPort) {
    Session opened;
    opened.client = std::make_unique<TestWebSocket>(clientPort, "/v1/connect?id=" + host.id);
    const std::string session = announcedSession(control);
    opened.data = std::make_unique<TestWebSocket>(
        acceptPort, "/v1/accept?id=" + host.id + "&session=" + session,
        TestWebSocket::Options{host.bearer()});
    opened.client->send("hello host " + host.id, true);
    EXPECT_EQ(opened.data->receive(),
              TestWebSocket::Event(TestWebSocket::Message{"hello host " + host.id, true}));
    opened.data->send("hello client", false);
    EXPECT_EQ(opened.client->receive(),
              TestWebSocket::Event(TestWebSocket::Message{"hello client", false}));
    return opened;
}

void RelayClusterTest::expectSession(const TestHost& host, TestWebSocket& control,
                                     std::uint16_t clientPort, std::uint16_t acceptPort) {
    const Session session = openSession(host, control, clientPort, acceptPort);
    session.client->close(1000);
    EXPECT_EQ(session.data->closeCode(), 1000);
}

// 0 cannot be mistaken for a refusal, as WebSocket close codes start at 1000.
std::uint16_t RelayClusterTest::clientRefusal(std::uint16_t port, const std::string& hostId) {
    TestWebSocket client(port, "/v1/connect?id=" + hostId);
    // A waiting client is held for the pending time-out (10 s): a ping
    // answered within it shows that it was not refused.
    if (client.ping(std::chrono::milliseconds(1000))) {
        return 0;
    }
    return client.closeCode();
}

long RelayClusterTest::metric(std::size_t node, const std::string& name) {
    const std::string body = httpGet(port(node), "/metrics").body;
    // The name must begin a line, so a longer metric that ends in it does not match; the value is
    // therefore the second group. `name` becomes part of the pattern and must hold no regex
    // characters.
    const std::regex line("(^|\n)" + name + " ([0-9]+)\n");
    std::smatch match;
    if (!std::regex_search(body, match, line)) {
        ADD_FAILURE() << "no " << name << " in " << body;
        return -1;
    }
    return std::stol(match[2]);
}

// Nodes are polled one after another, each with a time limit of its own, so the whole wait can
// last several limits. A page without the gauge also fails the test through metric().
bool RelayClusterTest::everyNodeSeesRedis() {
    for (std::size_t node = 0; node < nodes_.size(); ++node) {
        if (nodes_[node] &&
            !eventually([&] { return metric(node, "kelomar_relay_redis_up") == 1; })) {
            return false;
        }
    }
    return true;
}

// Asks Redis directly, not a node, so it shows the registry itself; the key must match the one the
// nodes write.
std::string RelayClusterTest::holderOf(const std::string& hostId) {
    return redis_->get("kelomar-relay:host:" + hostId);
}

}  // namespace kelomar::test
