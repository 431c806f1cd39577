// SPDX-License-Identifier: Apache-2.0
#include "support/programs/haproxy_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/programs/loopback_port.h"

namespace kelomar::test {
namespace {

// Runs haproxy on ports probed as free, and tries again with new ones when it exits during
// startup. start() writes a configuration for one set of ports, launches the process and polls it.
// A HaProxyProcess owns both from then on, so leaving an attempt, by an exception or for the next
// one, stops haproxy and deletes its files.
constexpr auto kHaproxyStartLimit = std::chrono::seconds(10);
constexpr int kHaproxyStartAttempts = 5;

// `count` ports free at the moment. Not consecutive ones: ports next to a
// free one are often another connection's own end.
std::vector<std::uint16_t> freePorts(int count) {
    std::vector<std::uint16_t> ports;
    while (static_cast<int>(ports.size()) < count) {
        const std::uint16_t port = freeLoopbackPort();
        if (port == 0) {
            throw std::runtime_error("no free loopback ports for haproxy");
        }
        // A probe reserves nothing, so it may give the same port twice, and the listeners need
        // different ones.
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(port);
        }
    }
    return ports;
}

std::string portList(const std::vector<std::uint16_t>& ports) {
    std::string list;
    for (const std::uint16_t port : ports) {
        list += " " + std::to_string(port);
    }
    return list;
}

bool allAccept(const std::vector<std::uint16_t>& ports) {
    return std::all_of(ports.begin(), ports.end(), loopbackAccepts);
}

}  // namespace

bool HaProxyProcess::installed() {
    return runProgram({"haproxy", "-v"}, std::chrono::seconds(5)).exitCode == 0;
}

HaProxyProcess HaProxyProcess::start(int portCount, const Config& config) {
    std::string attemptLogs;
    for (int attempt = 0; attempt < kHaproxyStartAttempts; ++attempt) {
        std::vector<std::uint16_t> ports = freePorts(portCount);
        std::string configPath = ::testing::TempDir() + "kelomar-haproxy-XXXXXX";
        // mkstemp fills in the X's in configPath itself and creates the file, so tests running at
        // once get separate configurations and, by the added suffix, separate logs.
        const int fd = ::mkstemp(configPath.data());
        if (fd < 0) {
            throw std::runtime_error("cannot write haproxy's configuration");
        }
        ::close(fd);
        std::ofstream(configPath) << config(ports);
        const std::string logPath = configPath + ".log";
        // -db keeps haproxy in the foreground, so the child's exit is haproxy's own.
        std::optional<ChildProcess> process =
            ChildProcess::start({"haproxy", "-db", "-f", configPath}, {.logPath = logPath});
        // No object owns the configuration yet, so it has to be removed by hand before throwing.
        if (!process) {
            ::unlink(configPath.c_str());
            throw std::runtime_error("cannot start haproxy");
        }
        HaProxyProcess haproxy(std::move(configPath), std::move(*process), std::move(ports));
        const auto deadline = std::chrono::steady_clock::now() + kHaproxyStartLimit;
        while (!allAccept(haproxy.ports_) && !haproxy.process_.exited()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("haproxy did not start in time: " + logTail(logPath));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Accepting ports are not enough: if other programs took them, they accept although
        // haproxy has exited.
        if (!haproxy.process_.exited()) {
            return haproxy;
        }
        // Every attempt's reason, not only the last: the attempts may fail
        // differently, and each log goes with its attempt.
        attemptLogs += "\nattempt " + std::to_string(attempt + 1) + " on ports" +
                       portList(haproxy.ports_) + ": " + logTail(logPath, 500);
    }
    throw std::runtime_error("haproxy did not start:" + attemptLogs);
}

HaProxyProcess::~HaProxyProcess() {
    if (!configPath_.empty()) {
        process_.stop();
        ::unlink(configPath_.c_str());
        ::unlink((configPath_ + ".log").c_str());
    }
}

}  // namespace kelomar::test
