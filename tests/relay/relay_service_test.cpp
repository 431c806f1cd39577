// The relay as systemd runs it: its listening socket passed in
// (kelomar-relay.socket) and readiness told through NOTIFY_SOCKET.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "pipes/asio.h"
#include "platform/temp_folder.h"
#include "relay/test_web_socket.h"
#include "support/notify_socket.h"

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

}  // namespace
}  // namespace kelomar::test
