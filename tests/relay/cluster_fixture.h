// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "relay/relay_test_base.h"
#include "relay/test_web_socket.h"
#include "support/programs/redis_server.h"
#include "support/programs/relay_process.h"

namespace kelomar::test {

// Three kelomar-relay nodes on loopback that share a real redis-server of
// the test's own, with short registry timings (a registration lives 3 s,
// renewed every 0.2 s; Redis retried from 50 ms; a derived fixture may set
// others in its constructor, and have Redis ask for a password). Talks to
// them as hosts and clients do. When the test ends every node still running
// is stopped with SIGTERM, must exit with 0, and must not have logged a
// secret (the Redis passwords among them).
class RelayClusterTest : public RelayTestBase {
  public:
    static constexpr std::size_t kNodes = 3;

  protected:
    void SetUp() override;
    void TearDown() override;

    RedisServer& redis() { return *redis_; }
    std::uint16_t port(std::size_t node) const { return nodes_[node]->port(); }
    std::vector<std::uint16_t> ports() const;
    std::string output(std::size_t node) const { return nodes_[node]->output(); }
    // The node's cluster port, as it logs it.
    std::uint16_t clusterPort(std::size_t node) const;
    // Starts one more node, `name`, with the others' flags and then `flags`
    // (a flag given again wins); does not wait for it to register. Its
    // index.
    std::size_t startNode(const std::string& name, const std::vector<std::string>& flags);
    // The file with the secret the nodes share.
    const std::string& clusterSecretFile() const { return clusterSecretFile_; }
    // A new file only its owner may read, holding `content` and a newline;
    // removed when the test ends.
    std::string secretFile(const std::string& content);
    // Gives Redis the ACL user `redisUser_` (again, after a restart).
    bool createRedisUser();
    // Kills a node at once (SIGKILL), as a crash would.
    void kill(std::size_t node) { nodes_[node].reset(); }
    // Stops a node with SIGTERM: its exit status. Its log must hold no secret.
    int stopNode(std::size_t node) { return stopRelay(*nodes_[node]); }

    std::unique_ptr<TestWebSocket> connectHost(std::uint16_t port, const TestHost& host);
    struct Session {
        std::unique_ptr<TestWebSocket> client;
        std::unique_ptr<TestWebSocket> data;
    };
    // Opens a session to `host`, whose control connection is `control`: the
    // client through `clientPort`, the data connection through `acceptPort`;
    // checks that a message goes each way, and leaves it open.
    Session openSession(const TestHost& host, TestWebSocket& control, std::uint16_t clientPort,
                        std::uint16_t acceptPort);
    // openSession(), then the client closes and the host sees it.
    void expectSession(const TestHost& host, TestWebSocket& control, std::uint16_t clientPort,
                       std::uint16_t acceptPort);
    // The close code a client for `hostId` gets through `port` when it is
    // refused; 0 when it is held waiting for its host instead.
    std::uint16_t clientRefusal(std::uint16_t port, const std::string& hostId);

    // A counter or gauge from a node's /metrics.
    long metric(std::size_t node, const std::string& name);
    // Whether every node running reports Redis reachable within the limit: a
    // node still in its retry back-off cannot look a host up yet.
    bool everyNodeSeesRedis();
    // The node whose name the registry gives for `hostId`; empty for none.
    std::string holderOf(const std::string& hostId);

    // 48 random letters, kept secret.
    std::string newSecret();

    // The nodes' timings, read by SetUp.
    long registrationTtlMs_ = 3000;
    long renewIntervalMs_ = 200;
    long upgradeTimeoutMs_ = 10'000;
    long idleTimeoutMs_ = 60'000;
    std::vector<std::string> extraFlags_;
    // Redis's login, read by SetUp: whether Redis asks for a password (the
    // nodes are given it in a file), and when `redisUser_` is set, the ACL
    // user, with a password of its own, that the nodes log in as.
    bool redisPassword_ = false;
    std::string redisUser_;

  private:
    std::optional<RedisServer> redis_;
    std::string redisUserPassword_;
    std::string clusterSecretFile_;
    std::vector<std::string> files_;
    std::vector<std::string> sharedFlags_;
    std::vector<std::unique_ptr<RelayProcess>> nodes_;
};

}  // namespace kelomar::test
