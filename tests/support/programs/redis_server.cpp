// SPDX-License-Identifier: Apache-2.0
#include "support/programs/redis_server.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <thread>

#include "support/programs/loopback_port.h"

namespace kelomar::test {
namespace {

constexpr auto kRedisStartLimit = std::chrono::seconds(10);
constexpr int kRedisStartAttempts = 5;

// Cuts only line ends at the back, so "PONG\n" becomes "PONG", while spaces and the line breaks
// inside a reply of several lines stay.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

std::optional<RedisServer> RedisServer::start(std::string password) {
    if (runProgram({"redis-server", "--version"}, std::chrono::seconds(5)).exitCode != 0) {
        return std::nullopt;
    }
    // mkdtemp overwrites the six X's in place, so the string must be writable and holds the real
    // path afterwards.
    std::string folder = ::testing::TempDir() + "kelomar-redis-XXXXXX";
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("cannot make a folder for redis-server");
    }
    // A port free when probed may be taken before redis-server binds it.
    for (int attempt = 0; attempt < kRedisStartAttempts; ++attempt) {
        // Each attempt takes a newly probed port but the same folder. The object lives for one
        // turn of the loop, and its destructor would remove the folder unless folder_ were emptied
        // first.
        RedisServer server(folder, freeLoopbackPort(), password);
        if (server.launch()) {
            // The move into the optional empties this object's folder_ and process_, so its
            // destructor neither stops the server nor removes the folder now owned by the result.
            return server;
        }
        server.folder_.clear();  // kept for the next attempt
    }
    std::filesystem::remove_all(folder);
    throw std::runtime_error("redis-server did not start");
}

// The server is stopped before its working folder goes. A moved-from object has neither, so
// nothing happens.
RedisServer::~RedisServer() {
    stop();
    if (!folder_.empty()) {
        std::filesystem::remove_all(folder_);
    }
}

bool RedisServer::launch() {
    const std::string port = std::to_string(port_);
    // An empty --save turns snapshots off. With --daemonize no the server stays the very process
    // started here, which exited() and terminate() depend on.
    std::vector<std::string> argv = {
        "redis-server", "--port", port,    "--bind", "127.0.0.1",   "--save", "",
        "--appendonly", "no",     "--dir", folder_,  "--daemonize", "no"};
    if (!password_.empty()) {
        argv.insert(argv.end(), {"--requirepass", password_});
    }
    process_ = ChildProcess::start(argv, {.logPath = folder_ + "/redis.log"});
    if (!process_) {
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + kRedisStartLimit;
    while (std::chrono::steady_clock::now() < deadline && !process_->exited()) {
        if (!loopbackAccepts(port_)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        // An accepted connection alone does not show that commands are served, so only a PONG,
        // asked for with the password, counts as started.
        std::vector<std::string> ping = client(true);
        ping.push_back("PING");
        const ProgramResult pong = runProgram(ping, std::chrono::seconds(5));
        if (trimmed(pong.output) == "PONG") {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    process_.reset();
    return false;
}

void RedisServer::stop() {
    if (process_) {
        process_->terminate(std::chrono::seconds(5));
        process_.reset();
    }
}

// Stopping first frees the port for the new process. Unlike start(), this makes one attempt, as
// the port must stay the same.
bool RedisServer::restart() {
    stop();
    return launch();
}

// Options have to precede the command, because redis-cli takes everything from the first other
// word on as the command. With --raw a nil reply prints as an empty line, so a missing key and an
// empty value both come back as "".
std::string RedisServer::run(const std::vector<std::string>& command, bool login) const {
    std::vector<std::string> argv = client(login);
    argv.push_back("--raw");
    argv.insert(argv.end(), command.begin(), command.end());
    return trimmed(runProgram(argv, std::chrono::seconds(5)).output);
}

std::vector<std::string> RedisServer::client(bool login) const {
    std::vector<std::string> argv = {"redis-cli", "-p", std::to_string(port_)};
    // The flag silences redis-cli's warning about a password on the command line. Without login, a
    // server that has a password refuses most commands, and that error text is what run() returns.
    if (login && !password_.empty()) {
        argv.insert(argv.end(), {"--no-auth-warning", "-a", password_});
    }
    return argv;
}

}  // namespace kelomar::test
