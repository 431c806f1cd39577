#include "support/haproxy.h"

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

// Three consecutive ports that nothing listens on at the moment.
std::uint16_t freePorts() {
    asio::io_context context;
    for (int attempt = 0; attempt < 50; ++attempt) {
        tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
        const std::uint16_t first = probe.local_endpoint().port();
        if (first < 65533 && !accepts(first + 1) && !accepts(first + 2)) {
            return first;
        }
    }
    throw std::runtime_error("no free loopback ports for haproxy");
}

std::string config(std::uint16_t first, std::uint16_t relayPort) {
    const std::string relay = "127.0.0.1:" + std::to_string(relayPort);
    auto bind = [&](int offset) { return "127.0.0.1:" + std::to_string(first + offset); };
    return "global\n"
           "  maxconn 256\n"
           "defaults\n"
           "  timeout connect 5s\n"
           "  timeout client 30s\n"
           "  timeout server 30s\n"
           "  timeout tunnel 30s\n"
           "listen proxy_v2\n"
           "  mode tcp\n"
           "  bind " +
           bind(0) +
           "\n"
           "  server relay " +
           relay +
           " send-proxy-v2\n"
           "listen proxy_v1\n"
           "  mode tcp\n"
           "  bind " +
           bind(1) +
           "\n"
           "  server relay " +
           relay +
           " send-proxy\n"
           "listen forward_for\n"
           "  mode http\n"
           "  option forwardfor\n"
           "  bind " +
           bind(2) +
           "\n"
           "  server relay " +
           relay + "\n";
}

bool installed() {
    return runProgram({"haproxy", "-v"}, std::chrono::seconds(5)).exitCode == 0;
}

}  // namespace

std::optional<HaProxy> HaProxy::start(std::uint16_t relayPort) {
    if (!installed()) {
        return std::nullopt;
    }
    // Ports free when probed may be taken before haproxy binds them (other
    // tests run in parallel): haproxy then exits, and new ports are tried.
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t first = freePorts();
        std::string configPath = ::testing::TempDir() + "kelomar-haproxy-XXXXXX";
        const int fd = ::mkstemp(configPath.data());
        if (fd < 0) {
            throw std::runtime_error("cannot write haproxy's configuration");
        }
        ::close(fd);
        std::ofstream(configPath) << config(first, relayPort);
        std::optional<ChildProcess> process =
            ChildProcess::start({"haproxy", "-db", "-f", configPath}, {});
        if (!process) {
            ::unlink(configPath.c_str());
            throw std::runtime_error("cannot start haproxy");
        }
        HaProxy haproxy(std::move(configPath), std::move(*process), first);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (!(accepts(first) && accepts(first + 1) && accepts(first + 2)) &&
               !haproxy.process_.exited()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("haproxy did not start");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!haproxy.process_.exited()) {
            return haproxy;
        }
    }
    throw std::runtime_error("haproxy did not start");
}

HaProxy::~HaProxy() {
    if (!configPath_.empty()) {
        process_.stop();
        ::unlink(configPath_.c_str());
    }
}

std::uint16_t HaProxy::port(Frontend frontend) const {
    return static_cast<std::uint16_t>(firstPort_ + static_cast<int>(frontend));
}

}  // namespace kelomar::test
