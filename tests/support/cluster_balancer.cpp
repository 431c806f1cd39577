/*
 * Runs haproxy as a child process in front of relay nodes on loopback ports. `start` checks that
 * the program is there, picks a port, writes a temporary configuration, launches the process and
 * polls the port until it accepts a connection. The port is released before haproxy binds it, so
 * another process can take it in between; an early exit therefore leads to a new try with a new
 * port. The object returned owns the process and its file, and its destructor ends both.
 */
#include "support/cluster_balancer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "pipes/asio.h"

namespace kelomar::test {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr int kStartAttempts = 5;

bool accepts(std::uint16_t port) {
    asio::io_context context;
    tcp::socket socket(context);
    boost::system::error_code error;
    socket.connect({asio::ip::address_v4::loopback(), port}, error);
    return !error;
}

// Port 0 lets the system choose; closing the acceptor on return frees the port for haproxy.
std::uint16_t freePort() {
    asio::io_context context;
    tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
    return probe.local_endpoint().port();
}

std::string config(ClusterBalancer::Balance balance, std::uint16_t port,
                   const std::vector<std::uint16_t>& nodePorts) {
    std::string text =
        "global\n"
        "  maxconn 1024\n"
        "defaults\n"
        "  mode http\n"
        "  timeout connect 2s\n"
        "  timeout client 30s\n"
        "  timeout server 30s\n"
        "  timeout tunnel 1h\n"
        "  retries 2\n"
        "  option redispatch\n"
        "frontend relay\n"
        "  bind 127.0.0.1:" +
        std::to_string(port) +
        "\n"
        "  default_backend nodes\n"
        "backend nodes\n";
    text += balance == ClusterBalancer::Balance::hashing
                ? "  balance url_param id\n  hash-type consistent\n"
                : "  balance roundrobin\n";
    for (std::size_t i = 0; i < nodePorts.size(); ++i) {
        // One failed check takes a node out and one good check brings it back, so tests see
        // changes quickly. Two ports give servers node0 and node1.
        text += "  server node" + std::to_string(i) + " 127.0.0.1:" + std::to_string(nodePorts[i]) +
                " check inter 200ms fall 1 rise 1\n";
    }
    return text;
}

}  // namespace

std::optional<ClusterBalancer> ClusterBalancer::start(Balance balance,
                                                      const std::vector<std::uint16_t>& nodePorts) {
    if (runProgram({"haproxy", "-v"}, std::chrono::seconds(5)).exitCode != 0) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t port = freePort();
        // mkstemp replaces the X's in place, so the string then holds the real path.
        std::string configPath = ::testing::TempDir() + "kelomar-balancer-XXXXXX";
        const int fd = ::mkstemp(configPath.data());
        if (fd < 0) {
            throw std::runtime_error("cannot write haproxy's configuration");
        }
        ::close(fd);
        // The temporary stream is flushed and closed at the end of this statement, before haproxy
        // reads the file.
        std::ofstream(configPath) << config(balance, port, nodePorts);
        // -db keeps haproxy in the foreground, so the child held here is the process that serves.
        std::optional<ChildProcess> process =
            ChildProcess::start({"haproxy", "-db", "-f", configPath}, {});
        if (!process) {
            ::unlink(configPath.c_str());
            throw std::runtime_error("cannot start haproxy");
        }
        // From here on the destructor cleans up, whether this try throws, is repeated or succeeds.
        ClusterBalancer balancer(std::move(configPath), std::move(*process), port);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (!accepts(port) && !balancer.process_.exited()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("haproxy did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // An accepted connection alone is not proof, as another process may hold the port; the
        // child must also be alive.
        if (!balancer.process_.exited()) {
            return balancer;
        }
    }
    throw std::runtime_error("haproxy did not start");
}

// The path doubles as the mark of ownership: with an empty one, as in a balancer moved from,
// nothing is stopped or removed.
ClusterBalancer::~ClusterBalancer() {
    if (!configPath_.empty()) {
        process_.stop();
        ::unlink(configPath_.c_str());
    }
}

}  // namespace kelomar::test
