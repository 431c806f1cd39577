// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/programs/child_process.h"

namespace kelomar::test {

// A real redis-server on 127.0.0.1 at a free port, for the test alone: no
// persistence, a working folder of its own. It can be stopped and started
// again on the same port, empty, as a restarted Redis without persistence
// comes back. Given a password, it asks every client for it (requirepass),
// and the test's own commands give it. Lifetime: the destructor stops it and
// removes its folder. Not thread-safe.
class RedisServer {
  public:
    // std::nullopt when redis-server is not installed; throws
    // std::runtime_error when it is but does not start. `password`: empty
    // for none.
    static std::optional<RedisServer> start(std::string password = {});

    RedisServer(RedisServer&& other) noexcept
        : folder_(std::exchange(other.folder_, {})),
          port_(other.port_),
          password_(std::move(other.password_)),
          process_(std::exchange(other.process_, std::nullopt)) {}
    RedisServer& operator=(RedisServer&&) = delete;
    ~RedisServer();

    std::uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

    // Stops it (SIGTERM: everything it held is gone).
    void stop();
    // Starts it again on the same port and waits until it answers; false
    // when it does not.
    bool restart();
    // The value of `key` (through redis-cli); empty when there is none.
    std::string get(const std::string& key) const { return run({"GET", key}); }
    // Runs one command through redis-cli, logged in with the password
    // unless `login` is false: its answer, trimmed.
    std::string run(const std::vector<std::string>& command, bool login = true) const;

  private:
    RedisServer(std::string folder, std::uint16_t port, std::string password)
        : folder_(std::move(folder)), port_(port), password_(std::move(password)) {}
    // redis-cli's arguments up to the command.
    std::vector<std::string> client(bool login) const;
    // Starts redis-server on port_ and waits until it answers.
    bool launch();

    std::string folder_;
    std::uint16_t port_;
    std::string password_;
    std::optional<ChildProcess> process_;
};

}  // namespace kelomar::test
