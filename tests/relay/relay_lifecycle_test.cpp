// The relay as a program: replacing control connections, liveness, health
// and metrics, TLS, command line and stopping on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>

#include <fstream>
#include <thread>

#include "pipes/web_socket_pipe.h"
#include "relay/relay_fixture.h"
#include "support/loopback.h"
#include "support/test_certificate.h"

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

class RelayLifecycleTest : public RelayTest {};

TEST_F(RelayLifecycleTest, ANewerControlConnectionReplacesTheOlder) {
    startRelay();
    const TestHost host = newHost();
    auto older = connectHost(host);
    auto newer = connectHost(host);
    EXPECT_EQ(older->closeCode(), 4000);
    auto client = connectClient(host.id);
    EXPECT_FALSE(announcedSession(*newer).empty());
}

// Without --threads, a thread for each core the relay may run on, not for
// each core the machine has.
TEST(RelayThreadsTest, ByDefaultOneThreadPerCoreItMayUse) {
    cpu_set_t allowed;
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    RelayProcess relay({}, {"taskset", "--cpu-list", std::to_string(first)});
    EXPECT_THAT(relay.output(), HasSubstr("(plain WebSocket, 1 thread)"));
}

TEST_F(RelayLifecycleTest, StopsOnSigtermClosingEveryConnectionWith1001) {
    // A long bound: the relay must exit as soon as every connection has closed.
    startRelay({"--shutdown-timeout-ms", "20000"});
    const TestHost host = newHost();
    auto control = connectHost(host);
    auto client = connectClient(host.id);
    auto data = acceptSession(host, announcedSession(*control));
    auto waiting = connectClient(host.id);
    const auto started = std::chrono::steady_clock::now();
    int exitCode = -1;
    std::thread stopper([&] { exitCode = relay().terminate(10s); });
    for (TestWebSocket* socket : {control.get(), client.get(), data.get(), waiting.get()}) {
        EXPECT_EQ(socket->closeCode(), 1001);
    }
    stopper.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(RelayLifecycleTest, AnswersPingsOfAnIdleControlConnectionAndPingsItself) {
    startRelay({"--idle-timeout-ms", "100"});
    const TestHost host = newHost();
    // The agent's own pipe, which answers the relay's pings by itself.
    TestLoop loop;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    auto pipe = std::make_shared<WebSocketPipe>(
        loop.context().get_executor(),
        "ws://127.0.0.1:" + std::to_string(port()) + "/v1/host?id=" + host.id, host.token, tls);
    std::vector<TransportEvent> events;
    pipe->start([&](const TransportEvent& event) { events.push_back(event); });
    ASSERT_TRUE(loop.runUntil([&] { return !events.empty(); }));
    ASSERT_EQ(events.front().kind, TransportEvent::Kind::ready);
    std::optional<MessagePipe::Received> received;
    pipe->receive([&](MessagePipe::Received result) { received = std::move(result); });
    std::optional<bool> answered;
    pipe->ping(1s, [&](bool pong) { answered = pong; });
    ASSERT_TRUE(loop.runUntil([&] { return answered.has_value(); }));
    EXPECT_TRUE(*answered);
    // Several idle periods later the relay, having pinged, still has the host.
    const auto idleUntil = std::chrono::steady_clock::now() + 500ms;
    loop.runUntil([&] { return std::chrono::steady_clock::now() > idleUntil; }, 2s);
    EXPECT_EQ(events.size(), 1u);
    auto client = connectClient(host.id);
    ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
    ASSERT_FALSE(received->error.has_value()) << received->error->description();
    EXPECT_THAT(toString(received->message), HasSubstr("\"type\":\"dovevev\""));
    pipe->close();
    loop.drain();
}

TEST_F(RelayLifecycleTest, ServesHealthAndMetrics) {
    startRelay();
    EXPECT_EQ(httpGet(port(), "/healthz").status, 200u);
    EXPECT_EQ(httpGet(port(), "/healthz").body, "ok");
    EXPECT_EQ(httpGet(port(), "/elsewhere").status, 404u);
    const TestHost host = newHost();
    auto control = connectHost(host);
    EXPECT_EQ(connectClient(newHost().id)->closeCode(), 4404);
    auto client = connectClient(host.id);
    auto data = acceptSession(host, announcedSession(*control));
    client->send("12345", true);
    EXPECT_EQ(data->receive(), TestWebSocket::Event(TestWebSocket::Message{"12345", true}));
    auto waiting = connectClient(host.id);
    const std::vector<std::string> lines = {
        "kelomar_relay_connections{kind=\"host\"} 1\n",
        "kelomar_relay_connections{kind=\"client\"} 2\n",
        "kelomar_relay_connections{kind=\"data\"} 1\n",
        "kelomar_relay_sessions_live 1\n",
        "kelomar_relay_sessions_pending 1\n",
        "kelomar_relay_forwarded_bytes_total{direction=\"to_host\"} 5\n",
        "kelomar_relay_rejections_total{code=\"4404\"} 1\n",
        "kelomar_relay_rejections_total{code=\"4401\"} 0\n"};
    const HttpReply metrics = metricsWith(port(), lines);
    EXPECT_EQ(metrics.status, 200u);
    for (const std::string& line : lines) {
        EXPECT_THAT(metrics.body, HasSubstr(line));
    }
}

TEST_F(RelayLifecycleTest, RelaysOverTls) {
    const TestCertificate certificate = makeTestCertificate("DNS:localhost");
    const std::string folder = ::testing::TempDir();
    const std::string certificateFile = folder + "relay-test-certificate.pem";
    const std::string keyFile = folder + "relay-test-key.pem";
    std::ofstream(certificateFile) << certificate.certificatePem;
    std::ofstream(keyFile) << certificate.privateKeyPem;
    startRelay({"--tls-cert", certificateFile, "--tls-key", keyFile});
    asio::ssl::context trusting(asio::ssl::context::tls_client);
    trusting.set_verify_mode(asio::ssl::verify_peer);
    trusting.add_certificate_authority(asio::buffer(certificate.certificatePem));
    tls_ = &trusting;
    const TestHost host = newHost();
    auto control = connectHost(host);
    auto client = connectClient(host.id);
    client->send("over TLS", false);
    auto data = acceptSession(host, announcedSession(*control));
    EXPECT_EQ(data->receive(), TestWebSocket::Event(TestWebSocket::Message{"over TLS", false}));
    data->send("and back", true);
    EXPECT_EQ(client->receive(), TestWebSocket::Event(TestWebSocket::Message{"and back", true}));
    EXPECT_EQ(connect("/v1/host?id=" + host.id)->closeCode(), 4401);
    std::remove(certificateFile.c_str());
    std::remove(keyFile.c_str());
}

TEST(RelayCommandLineTest, AnswersHelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;
    };
    const Case cases[] = {
        {{"--help"}, 0, "--pending-timeout-ms"},
        {{"--help"}, 0, "--trusted-proxy CIDR"},
        {{"--help"}, 0, "--metrics-listen ADDR:PORT"},
        {{"--help"}, 0, "--threads N"},
        {{"--threads", "0"}, 2, "invalid value for --threads"},
        {{"--threads", "1025"}, 2, "invalid value for --threads"},
        {{"--trusted-proxy", "10.0.0.0/33"}, 2, "invalid value for --trusted-proxy"},
        {{"--metrics-listen", "nowhere"}, 2, "invalid value for --metrics-listen"},
        {{"--version"}, 0, "kelomar-relay "},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"--listen", "nowhere"}, 2, "invalid value for --listen"},
        {{"--pending-timeout-ms", "0"}, 2, "invalid value"},
        {{"--tls-cert", "a.pem"}, 2, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"}, 1, "certificate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.front());
        const RelayRun run = runRelay(c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_THAT(run.output, HasSubstr(c.output));
    }
}

}  // namespace
}  // namespace kelomar::test
