#include "support/haproxy_process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/loopback_port.h"

namespace kelomar::test {
namespace {

// Launches haproxy on ports that were free when probed and retries with new ones when it exits
// early. Each attempt writes a temporary configuration, starts the child, and polls until all
// ports accept, the child exits or the time limit passes. The object built for an attempt owns the
// child and its files, so leaving the attempt in any way but success cleans them up.
constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr int kStartAttempts = 5;

// `count` consecutive ports that nothing listens on at the moment.
std::uint16_t freePorts(int count) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        const std::uint16_t first = freeLoopbackPort();
        bool free = first != 0 && first + count - 1 <= 65535;
        for (int offset = 1; free && offset < count; ++offset) {
            free = !loopbackAccepts(static_cast<std::uint16_t>(first + offset));
        }
        if (free) {
            return first;
        }
    }
    throw std::runtime_error("no free loopback ports for haproxy");
}

bool allAccept(std::uint16_t first, int count) {
    for (int offset = 0; offset < count; ++offset) {
        if (!loopbackAccepts(static_cast<std::uint16_t>(first + offset))) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool HaProxyProcess::installed() {
    // A version query that does not finish in 5 seconds gives -1 and so counts as not installed.
    return runProgram({"haproxy", "-v"}, std::chrono::seconds(5)).exitCode == 0;
}

HaProxyProcess HaProxyProcess::start(int portCount, const Config& config) {
    std::string lastLog;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const std::uint16_t first = freePorts(portCount);
        std::string configPath = ::testing::TempDir() + "kelomar-haproxy-XXXXXX";
        const int fd = ::mkstemp(configPath.data());
        if (fd < 0) {
            throw std::runtime_error("cannot write haproxy's configuration");
        }
        ::close(fd);
        std::ofstream(configPath) << config(first);
        const std::string logPath = configPath + ".log";
        std::optional<ChildProcess> process =
            ChildProcess::start({"haproxy", "-db", "-f", configPath}, {.logPath = logPath});
        if (!process) {
            ::unlink(configPath.c_str());
            throw std::runtime_error("cannot start haproxy");
        }
        HaProxyProcess haproxy(std::move(configPath), std::move(*process), first);
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        while (!allAccept(first, portCount) && !haproxy.process_.exited()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                throw std::runtime_error("haproxy did not start in time: " + logTail(logPath));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!haproxy.process_.exited()) {
            return haproxy;
        }
        lastLog = logTail(logPath);
    }
    throw std::runtime_error("haproxy did not start: " + lastLog);
}

HaProxyProcess::~HaProxyProcess() {
    // An empty path marks an object whose contents were moved away, which has nothing to stop or
    // remove.
    if (!configPath_.empty()) {
        process_.stop();
        ::unlink(configPath_.c_str());
        ::unlink((configPath_ + ".log").c_str());
    }
}

}  // namespace kelomar::test
