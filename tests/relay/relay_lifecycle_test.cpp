// SPDX-License-Identifier: Apache-2.0
// The relay as a program: replacing control connections, liveness, health
// and metrics, TLS and reloading its certificate, command line and stopping
// on SIGTERM.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "pipes/web_socket_pipe.h"
#include "relay/relay_fixture.h"
#include "support/environment/temp_folder.h"
#include "support/network/loopback.h"
#include "support/network/test_certificate.h"

namespace kelomar::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Starts the relay as a process of its own and judges it by what can be seen from outside: close
// codes, relayed messages, HTTP replies, log text and exit codes. The session tests follow one
// path: a host opens its control connection, a client connects with the host's id, and the session
// announced on the control connection is accepted over a data connection, which then carries the
// client's messages. For TLS, `tls_` has to point to a context before the fixture connects, and
// that context must outlive its use. The thread count and command line tests run the program
// without the fixture.
class RelayLifecycleTest : public RelayTest {};

// A client's TLS context that trusts `certificatePem` alone.
asio::ssl::context trustingOnly(const std::string& certificatePem) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    // An OpenSSL client accepts whatever certificate it is shown unless told to verify. Without
    // this line the TLS tests would connect even when the relay served the wrong one.
    context.set_verify_mode(asio::ssl::verify_peer);
    context.add_certificate_authority(asio::buffer(certificatePem));
    return context;
}

TEST_F(RelayLifecycleTest, ANewerControlConnectionReplacesTheOlder) {
    startRelay();
    const TestHost host = newHost();
    auto older = connectHost(host);
    // The same id and token as the older one, which makes this a replacement and not a second
    // host.
    auto newer = connectHost(host);
    EXPECT_EQ(older->closeCode(), 4000);
    // Connecting only after the older one has closed shows that the id now leads to the newer
    // connection: the announcement must arrive there.
    auto client = connectClient(host.id);
    EXPECT_FALSE(announcedSession(*newer).empty());
}

// Without --threads, a thread for each core the relay may run on, not for
// each core the machine has.
TEST(RelayThreadsTest, ByDefaultOneThreadPerCoreItMayUse) {
    cpu_set_t allowed;
    // Process 0 means the caller. The relay, started from here, inherits this set, so a core
    // picked from it is one that taskset can grant.
    ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int first = 0;
    // Core 0 may be outside the set: where only cores 2 and 3 are allowed, `first` stops at 2. The
    // loop ends because a running thread has at least one core allowed.
    while (!CPU_ISSET(first, &allowed)) {
        ++first;
    }
    // taskset narrows the set to one core and then runs the relay, without --threads. On a machine
    // with eight cores the relay must still report one thread.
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
    // Left without a data connection, so that the relay also has a client still waiting for its
    // host when the signal comes.
    auto waiting = connectClient(host.id);
    const auto started = std::chrono::steady_clock::now();
    int exitCode = -1;
    // terminate() returns the exit code, so it blocks until the relay is gone. It runs on a thread
    // of its own because this one has to read the sockets meanwhile for the closing handshakes to
    // finish.
    std::thread stopper([&] { exitCode = relay().terminate(10s); });
    for (TestWebSocket* socket : {control.get(), client.get(), data.get(), waiting.get()}) {
        EXPECT_EQ(socket->closeCode(), 1001);
    }
    // The thread writes `exitCode` without a lock; only after the join may it be read.
    stopper.join();
    EXPECT_EQ(exitCode, 0);
    // Well under the 20 s shutdown bound, so a relay that merely waited out that bound would fail
    // here.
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
    // Posted before the idle stretch and left outstanding through it; the client that connects at
    // the end is what completes it.
    pipe->receive([&](MessagePipe::Received result) { received = std::move(result); });
    // Empty means no result yet, false that the ping failed; the wait below ends on either.
    std::optional<bool> answered;
    pipe->ping(1s, [&](bool pong) { answered = pong; });
    ASSERT_TRUE(loop.runUntil([&] { return answered.has_value(); }));
    EXPECT_TRUE(*answered);
    // Several idle periods later the relay, having pinged, still has the host.
    const auto idleUntil = std::chrono::steady_clock::now() + 500ms;
    // The loop has to keep running, since a sleeping thread would leave the relay's pings
    // unanswered. 500 ms is five idle periods of 100 ms, and the 2 s limit leaves room for the
    // condition to end the wait.
    loop.runUntil([&] { return std::chrono::steady_clock::now() > idleUntil; }, 2s);
    // Still just the `ready` event: a lost connection would have added another.
    EXPECT_EQ(events.size(), 1u);
    auto client = connectClient(host.id);
    ASSERT_TRUE(loop.runUntil([&] { return received.has_value(); }));
    // The text after << is evaluated only when the assertion fails, which is when `error` holds a
    // value.
    ASSERT_FALSE(received->error.has_value()) << received->error->description();
    EXPECT_THAT(toString(received->message), HasSubstr("\"type\":\"dovevev\""));
    // The callbacks refer to `events`, `received` and `answered`, which are declared after the
    // pipe and so destroyed before it. Closing and draining lets pending handlers run while these
    // still exist.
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
    // This host never registered, so its client is refused. That is the one 4404 rejection counted
    // below, and it adds nothing to the open clients.
    EXPECT_EQ(connectClient(newHost().id)->closeCode(), 4404);
    auto client = connectClient(host.id);
    auto data = acceptSession(host, announcedSession(*control));
    client->send("12345", true);
    EXPECT_EQ(data->receive(), TestWebSocket::Event(TestWebSocket::Message{"12345", true}));
    auto waiting = connectClient(host.id);
    // The sums of the steps above: one joined and one waiting client make 2 clients, 1 live and 1
    // pending session, and "12345" makes 5 bytes to the host. The newline ending each entry keeps
    // a value of 2 from matching 20. A code that never occurred is still listed, with 0.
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
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // relay starts and reads it.
    std::ofstream(certificateFile) << certificate.certificatePem;
    std::ofstream(keyFile) << certificate.privateKeyPem;
    startRelay({"--tls-cert", certificateFile, "--tls-key", keyFile});
    asio::ssl::context trusting = trustingOnly(certificate.certificatePem);
    // The fixture keeps only a pointer, so `trusting` must stay alive while connections are made
    // with it.
    tls_ = &trusting;
    const TestHost host = newHost();
    auto control = connectHost(host);
    auto client = connectClient(host.id);
    // Sent before the host has accepted the session: the relay must hold the message and deliver
    // it once the data connection joins.
    client->send("over TLS", false);
    auto data = acceptSession(host, announcedSession(*control));
    EXPECT_EQ(data->receive(), TestWebSocket::Event(TestWebSocket::Message{"over TLS", false}));
    data->send("and back", true);
    EXPECT_EQ(client->receive(), TestWebSocket::Event(TestWebSocket::Message{"and back", true}));
    // No token is given, so the connection is refused over TLS as well, and by a close code, after
    // the handshake.
    EXPECT_EQ(connect("/v1/host?id=" + host.id)->closeCode(), 4401);
    std::remove(certificateFile.c_str());
    std::remove(keyFile.c_str());
}

// The certificate the relay serves a new TLS connection, in PEM; empty when
// the handshake fails. Any certificate is taken: the caller compares it.
std::string servedCertificate(std::uint16_t port) {
    asio::io_context context;
    asio::ssl::context anyCertificate(asio::ssl::context::tls_client);
    beast::ssl_stream<tcp::socket> tls(tcp::socket(context), anyCertificate);
    tls.next_layer().connect({asio::ip::address_v4::loopback(), port});
    const timeval limit{5, 0};
    ::setsockopt(tls.next_layer().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    boost::system::error_code error;
    // With an error code passed in, a failed handshake becomes an empty result instead of an
    // exception.
    tls.handshake(asio::ssl::stream_base::client, error);
    // The get1 form hands over a reference of our own, which X509_free below gives back.
    X509* peer = error ? nullptr : SSL_get1_peer_certificate(tls.native_handle());
    if (peer == nullptr) {
        return {};
    }
    BIO* memory = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(memory, peer);
    char* data = nullptr;
    // `data` points into the BIO's own buffer, which is not terminated by a null. The string
    // therefore needs the size and must be copied out before BIO_free.
    const long size = BIO_get_mem_data(memory, &data);
    std::string pem(data, static_cast<std::size_t>(size));
    BIO_free(memory);
    X509_free(peer);
    return pem;
}

// SIGHUP: new connections get the certificate the files hold now, open ones
// go on; a pair that cannot be used leaves the previous one served and the
// log says which file and why, in English although the tests run in the C
// locale, whose texts are Spanish.
TEST_F(RelayLifecycleTest, ReloadsItsCertificateOnSighupKeepingOpenConnections) {
    const TestCertificate first = makeTestCertificate("DNS:localhost");
    const TestCertificate renewed = makeTestCertificate("DNS:localhost");
    // Both carry the same name; were they equal, the checks below could not tell the renewed
    // certificate from the first.
    ASSERT_NE(first.certificatePem, renewed.certificatePem);
    TempFolder folder;
    const std::string certificateFile = (folder.path() / "fullchain.pem").string();
    const std::string keyFile = (folder.path() / "privkey.pem").string();
    // Both streams are closed on return, so a SIGHUP sent afterwards finds complete files.
    auto install = [&](const std::string& certificate, const std::string& key) {
        std::ofstream(certificateFile, std::ios::trunc) << certificate;
        std::ofstream(keyFile, std::ios::trunc) << key;
    };
    install(first.certificatePem, first.privateKeyPem);
    startRelay({"--tls-cert", certificateFile, "--tls-key", keyFile});
    EXPECT_EQ(servedCertificate(port()), first.certificatePem);
    asio::ssl::context trustingFirst = trustingOnly(first.certificatePem);
    tls_ = &trustingFirst;
    const TestHost host = newHost();
    auto control = connectHost(host);
    auto client = connectClient(host.id);
    auto data = acceptSession(host, announcedSession(*control));

    // Each SIGHUP writes one line; the test waits for the next one.
    std::size_t reloads = 0;
    // The output accumulates, so the newest line is recognised by counting: the third call waits
    // until "SIGHUP: " appears three times. Waiting for it to appear once would return at a line
    // from an earlier reload.
    auto reload = [&] {
        relay().signal(SIGHUP);
        ++reloads;
        std::string log;
        EXPECT_TRUE(waitForOutput([&](const std::string& output) {
            log = output;
            std::size_t lines = 0;
            for (std::size_t at = output.find("SIGHUP: "); at != std::string::npos;
                 at = output.find("SIGHUP: ", at + 1)) {
                ++lines;
            }
            return lines == reloads;
        })) << log;
        const std::size_t last = log.rfind("SIGHUP: ");
        // If no line ever came, the whole log is returned, so the caller's failed match shows it.
        return last == std::string::npos ? log : log.substr(last);
    };
    install(renewed.certificatePem, renewed.privateKeyPem);
    EXPECT_THAT(reload(), HasSubstr("new connections get the certificate in " + certificateFile));
    EXPECT_EQ(servedCertificate(port()), renewed.certificatePem);
    client->send("across the reload", false);
    EXPECT_EQ(data->receive(),
              TestWebSocket::Event(TestWebSocket::Message{"across the reload", false}));
    // The first context would reject the renewed certificate, so connections made from here on
    // need one that trusts it.
    asio::ssl::context trustingRenewed = trustingOnly(renewed.certificatePem);
    tls_ = &trustingRenewed;
    auto later = connectHost(newHost());
    EXPECT_TRUE(later->ping());

    struct Broken {
        const char* name;
        std::string certificate;
        std::string key;
        std::string reason;
    };
    // The first pair consists of two usable files that do not belong together, so only comparing
    // them reveals the fault. An empty key stands for a missing file.
    const Broken broken[] = {
        {"the other key", renewed.certificatePem, first.privateKeyPem,
         "cannot use the private key " + keyFile + ": key values mismatch"},
        {"not a certificate", "not a certificate\n", renewed.privateKeyPem,
         "cannot use the certificate " + certificateFile},
        {"no key", renewed.certificatePem, "", "cannot use the private key " + keyFile},
    };
    for (const Broken& b : broken) {
        SCOPED_TRACE(b.name);
        install(b.certificate, b.key);
        // install() has just created an empty key file; removing it makes this the case of a file
        // that is not there.
        if (b.key.empty()) {
            std::filesystem::remove(keyFile);
        }
        const std::string line = reload();
        EXPECT_THAT(line, HasSubstr("kept the previous certificate: " + b.reason));
        // Compared with what was served before, not with what the files now hold.
        EXPECT_EQ(servedCertificate(port()), renewed.certificatePem);
    }
    // These connections date from before the first reload and have now lived through one that
    // worked and three that failed.
    data->send("still open", true);
    EXPECT_EQ(client->receive(), TestWebSocket::Event(TestWebSocket::Message{"still open", true}));
    EXPECT_TRUE(control->ping());
}

// In the C locale the tests run in, the relay answers in Spanish
// (tests/programs/language_test.cpp has it in English too).
TEST(RelayCommandLineTest, AnswersHelpVersionAndUsageErrors) {
    struct Case {
        std::vector<std::string> arguments;
        int exitCode;
        const char* output;
    };
    // Exit code 2 is for a command line that is wrong in itself, 1 for a well-formed one whose
    // certificate cannot be loaded. Some values sit just past a limit: 0 and 1025 threads, and a
    // prefix of 33 where an IPv4 address has 32 bits.
    const Case cases[] = {
        {{"--help"}, 0, "--pending-timeout-ms"},
        {{"--help"}, 0, "--trusted-proxy CIDR"},
        {{"--help"}, 0, "--metrics-listen DIR:PUERTO"},
        {{"--help"}, 0, "--threads N"},
        {{"--threads", "0"}, 2, "valor no válido para --threads: 0"},
        {{"--threads", "1025"}, 2, "valor no válido para --threads"},
        {{"--threads"}, 2, "falta el valor de --threads"},
        {{"--trusted-proxy", "10.0.0.0/33"}, 2, "valor no válido para --trusted-proxy"},
        {{"--metrics-listen", "nowhere"}, 2, "valor no válido para --metrics-listen"},
        {{"--version"}, 0, "kelomar-relay "},
        {{"--bogus"}, 2, "opción desconocida --bogus\nPrueba con 'kelomar-relay --help'."},
        {{"--help"}, 0, "--no-viewer"},
        {{"--no-viewer=yes"}, 2, "--no-viewer no admite ningún valor"},
        {{"--listen", "nowhere"}, 2, "valor no válido para --listen"},
        {{"--pending-timeout-ms", "0"}, 2, "valor no válido"},
        {{"--tls-cert", "a.pem"}, 2, "--tls-cert y --tls-key van juntas"},
        {{"--tls-cert", "/nonexistent.pem", "--tls-key", "/nonexistent.pem"},
         1,
         "no se puede usar el certificado /nonexistent.pem: "},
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
