// SPDX-License-Identifier: Apache-2.0
// What the relay writes when it is flooded, and where it shows its numbers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

#include "relay/relay_fixture.h"

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class RelayLoggingTest : public RelayTest {};

// How a kind of event shows in the log: lines written as it happened, and
// summary lines with the count of those not written.
struct Tally {
    std::size_t written = 0;
    std::size_t summaries = 0;
    std::size_t summarized = 0;
    std::size_t events() const { return written + summarized; }
};

Tally tally(const std::string& output, const std::string& kind) {
    Tally counted;
    const std::regex summary(": ([0-9]+) more in the last [0-9]+ ms$");
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(kind) == std::string::npos) {
            continue;
        }
        std::smatch match;
        if (std::regex_search(line, match, summary)) {
            ++counted.summaries;
            counted.summarized += std::stoul(match[1]);
        } else {
            ++counted.written;
        }
    }
    return counted;
}

TEST_F(RelayLoggingTest, SummarizesRepeatedRefusalsOfOneKind) {
    startRelay({"--log-summary-ms", "300"});
    const std::string offline = newHost().id;
    constexpr std::size_t kRefusals = 8;
    for (std::size_t i = 0; i < kRefusals; ++i) {
        EXPECT_EQ(connectClient(offline)->closeCode(), 4404);
    }
    EXPECT_EQ(connect("/v1/host?id=" + offline, "Bearer 00")->closeCode(), 4401);
    const std::string kind = "refused client for an offline host with 4404";
    ASSERT_TRUE(waitForOutput([&](const std::string& output) {
        return tally(output, kind).events() == kRefusals;
    })) << relay().output();
    const std::string output = relay().output();
    // Within one interval, or two if the refusals straddled a boundary.
    EXPECT_LE(tally(output, kind).written + tally(output, kind).summaries, 3u) << output;
    EXPECT_THAT(output, HasSubstr(kind + " from 127.0.0.1"));
    EXPECT_EQ(tally(output, "refused host with 4401").written, 1u) << output;
}

TEST_F(RelayLoggingTest, SummarizesRunningOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
    // UndefinedBehaviorSanitizer checks an object's type through a pipe of
    // its own: with no descriptor left it reports every such check as a fault.
    GTEST_SKIP() << "needs descriptors the sanitizers' runtime takes for itself";
#endif
    // Few descriptors: the relay's own ones and a handful of connections.
    startRelay({"--log-summary-ms", "300"}, {"prlimit", "--nofile=24"});
    asio::io_context context;
    std::vector<tcp::socket> held;
    for (int i = 0; i < 40; ++i) {
        held.emplace_back(context).connect({asio::ip::address_v4::loopback(), port()});
    }
    const std::string kind = "accept failed: out of file descriptors";
    // Pausing 100 ms between attempts, it fails several times an interval.
    ASSERT_TRUE(waitForOutput([&](const std::string& output) {
        return tally(output, kind).summarized >= 4;
    })) << relay().output();
    const Tally counted = tally(relay().output(), kind);
    EXPECT_LT(counted.written + counted.summaries, counted.events());
    held.clear();
    EXPECT_TRUE(healthy());
}

TEST_F(RelayLoggingTest, ServesMetricsOnlyOnTheMetricsPort) {
    startRelay({"--metrics-listen", "127.0.0.1:0"});
    const std::uint16_t metrics = metricsPort();
    ASSERT_NE(metrics, 0);
    EXPECT_EQ(httpGet(port(), "/metrics").status, 404u);
    EXPECT_EQ(httpGet(port(), "/healthz").body, "ok");
    const TestHost host = newHost();
    auto control = connectHost(host);
    const std::string online = "kelomar_relay_connections{kind=\"host\"} 1\n";
    const HttpReply reply = metricsWith(metrics, {online});
    EXPECT_EQ(reply.status, 200u);
    EXPECT_THAT(reply.body, HasSubstr(online));
    // The metrics port is no way into the relay.
    keepSecret(host.token);
    EXPECT_THROW(TestWebSocket(metrics, "/v1/host?id=" + host.id, {host.bearer()}),
                 boost::system::system_error);
}

}  // namespace
}  // namespace kelomar::test
