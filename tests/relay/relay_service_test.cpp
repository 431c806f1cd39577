// SPDX-License-Identifier: Apache-2.0
// The relay as systemd runs it: its listening socket passed in
// (kelomar-relay.socket), readiness told through NOTIFY_SOCKET, its secrets
// as credentials, and its unit as debian/ ships it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pipes/asio.h"
#include "relay/test_web_socket.h"
#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"
#include "support/programs/missing_program.h"
#include "support/programs/notify_socket.h"
#include "support/programs/redis_server.h"
#include "support/programs/relay_process.h"

extern char** environ;

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;

constexpr auto kWait = 5000ms;

// kelomar-relay started the way systemd starts a socket-activated service:
// `socket` as descriptor 3, LISTEN_FDS=1 and LISTEN_PID its own pid (the
// shell's, which exec keeps). Its output goes to a file in `folder`.
// Lifetime: the destructor kills it if it still runs, and reaps it.
class ActivatedRelay {
  public:
    ActivatedRelay(int socket, const std::string& notifySocket, const TempFolder& folder)
        : log_((folder.path() / "relay.log").string()) {
        // Above the standard descriptors, so that dup2 to 3 always copies it.
        const int passed = ::fcntl(socket, F_DUPFD_CLOEXEC, 10);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, passed, 3);
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> variables{"LISTEN_FDS=1", "NOTIFY_SOCKET=" + notifySocket};
        for (char** variable = environ; *variable != nullptr; ++variable) {
            variables.emplace_back(*variable);
        }
        std::vector<char*> envp;
        for (std::string& variable : variables) {
            envp.push_back(variable.data());
        }
        envp.push_back(nullptr);
        std::string shell = "/bin/sh", command = "-c", script = "LISTEN_PID=$$ exec \"$0\"",
                    relay = KELOMAR_RELAY;
        char* argv[] = {shell.data(), command.data(), script.data(), relay.data(), nullptr};
        if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(passed);
    }
    ActivatedRelay(const ActivatedRelay&) = delete;
    ActivatedRelay& operator=(const ActivatedRelay&) = delete;
    ~ActivatedRelay() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    bool started() const { return pid_ > 0; }
    void signal(int number) const { ::kill(pid_, number); }

    // Its exit code once it exits within `limit`; -1 otherwise.
    int exitCode(std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return -1;
            }
            std::this_thread::sleep_for(5ms);
        }
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string output() const {
        std::ifstream file(log_);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

  private:
    std::string log_;
    pid_t pid_ = -1;
};

TEST(RelayService, ServesTheSocketSystemdPassesAndTellsWhenReadyAndStopping) {
    asio::io_context context;
    tcp::acceptor listening(context, {asio::ip::address_v4::loopback(), 0});
    const std::uint16_t port = listening.local_endpoint().port();
    TempFolder folder;
    NotifySocket systemd;
    ActivatedRelay relay(listening.native_handle(), systemd.path(), folder);
    ASSERT_TRUE(relay.started());
    listening.close();  // the relay's copy is the only one now

    EXPECT_EQ(systemd.next(kWait), "READY=1") << relay.output();
    const HttpReply health = httpGet(port, "/healthz");
    EXPECT_EQ(health.status, 200u);
    EXPECT_EQ(health.body, "ok");
    EXPECT_NE(relay.output().find("listening on 127.0.0.1:" + std::to_string(port)),
              std::string::npos)
        << relay.output();

    relay.signal(SIGTERM);
    EXPECT_EQ(systemd.next(kWait), "STOPPING=1");
    EXPECT_EQ(relay.exitCode(kWait), 0) << relay.output();
}

TEST(RelayService, RefusesASocketThatIsNotListeningForTcp) {
    asio::io_context context;
    asio::ip::udp::socket datagrams(context, {asio::ip::address_v4::loopback(), 0});
    TempFolder folder;
    NotifySocket systemd;
    ActivatedRelay relay(datagrams.native_handle(), systemd.path(), folder);
    ASSERT_TRUE(relay.started());
    EXPECT_EQ(relay.exitCode(kWait), 1);
    EXPECT_NE(relay.output().find("not a listening TCP socket"), std::string::npos)
        << relay.output();
    EXPECT_EQ(systemd.next(0ms), std::nullopt);
}

std::string readText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// A file only its owner may read, as a secret file must be.
void writePrivate(const std::filesystem::path& path, const std::string& content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << path;
    EXPECT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
}

// The unit as debian/ ships it, with the LoadCredential= lines that
// /etc/default/kelomar-relay tells the operator to add (as the drop-in
// `systemctl edit` makes), passes systemd's own check without a word; and
// `systemctl reload` has something to run.
TEST(RelayService, UnitWithTheDocumentedCredentialsVerifies) {
    if (runProgram({"systemd-analyze", "--version"}, 5s).exitCode != 0) {
        KELOMAR_MISSING_PROGRAM("systemd-analyze is not installed");
    }
    const std::filesystem::path debian = KELOMAR_DEBIAN_DIR;
    std::string service = readText(debian / "kelomar-relay.service");
    EXPECT_NE(service.find("\nExecReload=kill -HUP $MAINPID\n"), std::string::npos);
    // The program where this build has it: verify checks that it exists.
    const std::string installed = "/usr/bin/kelomar-relay";
    ASSERT_NE(service.find(installed), std::string::npos);
    service.replace(service.find(installed), installed.size(), KELOMAR_RELAY);
    std::istringstream defaults(readText(debian / "kelomar-relay.default"));
    std::string dropIn = "[Service]\n";
    for (std::string line; std::getline(defaults, line);) {
        if (line.rfind("#   LoadCredential=", 0) == 0) {
            dropIn += line.substr(4) + "\n";
        }
    }
    EXPECT_NE(dropIn.find("\nLoadCredential=privkey.pem:"), std::string::npos) << dropIn;
    EXPECT_NE(dropIn.find("\nLoadCredential=cluster-secret:"), std::string::npos) << dropIn;
    EXPECT_NE(dropIn.find("\nLoadCredential=redis-password:"), std::string::npos) << dropIn;

    TempFolder folder;
    const std::filesystem::path unit = folder.path() / "kelomar-relay.service";
    std::ofstream(unit) << service;
    std::filesystem::copy_file(debian / "kelomar-relay.socket",
                               folder.path() / "kelomar-relay.socket");
    std::filesystem::create_directory(folder.path() / "kelomar-relay.service.d");
    std::ofstream(folder.path() / "kelomar-relay.service.d" / "credentials.conf") << dropIn;
    // Unknown or malformed settings are only warned about: any output fails.
    const ProgramResult verified =
        runProgram({"sh", "-c", "systemd-analyze verify --man=no \"$0\" \"$1\" 2>&1", unit.string(),
                    (folder.path() / "kelomar-relay.socket").string()},
                   30s);
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
    EXPECT_EQ(verified.output, "");
}

// Under systemd the cluster secret and the Redis password come as
// credentials: with neither flag given, a node finds both in
// $CREDENTIALS_DIRECTORY, logs in to a Redis that asks for the password and
// registers.
TEST(RelayService, ClusterNodeTakesItsSecretsFromItsCredentials) {
    const std::string password = "credential-password-0123456789";
    std::optional<RedisServer> redis = RedisServer::start(password);
    if (!redis) {
        KELOMAR_MISSING_PROGRAM("redis-server is not installed (scripts/setup.sh installs it)");
    }
    TempFolder credentials;  // 0700, as systemd makes it
    writePrivate(credentials.path() / "cluster-secret", std::string(40, 's') + "\n");
    writePrivate(credentials.path() / "redis-password", password + "\n");
    RelayProcess node({"--redis", redis->url(), "--node-name", "credentialed", "--cluster-listen",
                       "127.0.0.1:0", "--redis-retry-ms", "50", "--redis-retry-max-ms", "200"},
                      {"env", "CREDENTIALS_DIRECTORY=" + credentials.path().string()});
    const auto deadline = std::chrono::steady_clock::now() + kWait;
    while (node.output().find("cluster node credentialed registered") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_NE(node.output().find("cluster node credentialed registered"), std::string::npos)
        << node.output();
    EXPECT_NE(redis->get("kelomar-relay:node:credentialed"), "");
    EXPECT_EQ(node.terminate(kWait), 0);
    EXPECT_EQ(node.output().find(password), std::string::npos) << "the password was logged";
    EXPECT_EQ(node.output().find("ssssssss"), std::string::npos) << "the secret was logged";
}

}  // namespace
}  // namespace kelomar::test
