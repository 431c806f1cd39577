// kelomar-connect against the real agent in this process: viewers on
// loopback, the agent's LAN port or the real relay, a stand-in VNC server.
#include "client/connect_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "agent/relay_url.h"
#include "client/dial.h"
#include "client/run_connect.h"
#include "pipes/tls_context.h"
#include "platform/scoped_environment.h"
#include "platform/temp_folder.h"
#include "support/agent_harness.h"
#include "support/relay_process.h"
#include "support/stand_in_vnc.h"

namespace kelomar::client {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::StandInVNC;

// Greets each connection with its own number (the agent's probes take some
// too), then echoes what it reads.
StandInVNC::Serve numberedEcho(std::atomic<int>& connections) {
    return [&connections](tcp::socket& socket) {
        const std::string greeting = "RFB " + std::to_string(++connections) + "\n";
        asio::write(socket, asio::buffer(greeting));
        std::array<char, 8192> chunk;
        for (;;) {
            const std::size_t size = socket.read_some(asio::buffer(chunk));
            asio::write(socket, asio::buffer(chunk.data(), size));
        }
    };
}

// A viewer on loopback with blocking I/O; reads fail after ten seconds.
struct Viewer {
    explicit Viewer(std::uint16_t port) : socket(context) {
        socket.connect({asio::ip::address_v4::loopback(), port});
        const timeval limit{.tv_sec = 10, .tv_usec = 0};
        ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    std::string read(std::size_t size) {
        std::string text(size, '\0');
        asio::read(socket, asio::buffer(text));
        return text;
    }
    std::string readLine() {
        std::string line;
        char c = 0;
        while (c != '\n') {
            asio::read(socket, asio::buffer(&c, 1));
            line += c;
        }
        return line;
    }
    // True when the other end closes; whatever came first is skipped.
    bool closedByPeer() {
        std::array<char, 4096> skipped;
        boost::system::error_code error;
        while (!error) {
            socket.read_some(asio::buffer(skipped), error);
        }
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    asio::io_context context;
    tcp::socket socket;
};

class ConnectClientTest : public ::testing::Test {
protected:
    void TearDown() override {
        if (client_) {
            onLoop([this] { client_.reset(); });
        }
        work_.reset();
        if (loopThread_.joinable()) {
            loopThread_.join();
        }
    }

    PairingLink linkOf(AgentHarness& agent) {
        auto link = parsePairingLink(agent.onMain([](Agent& a) { return a.pairingInfo().link(); }));
        return std::get<PairingLink>(std::move(link));
    }

    // Starts a client on a loop of its own, listening on a port the system picks.
    std::uint16_t startClient(PairingLink link, Route route, Dial dial) {
        ConnectClient::Options options{.link = std::move(link),
                                       .route = route,
                                       .dial = std::move(dial),
                                       .listen = {asio::ip::address_v4::loopback(), 0},
                                       .deviceName = "Portátil de prueba"};
        client_ = std::make_unique<ConnectClient>(
            loop_.get_executor(), std::move(options), X25519PrivateKey::generate(),
            [this](const std::string& line) {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            },
            [this](const SessionFailure& failure) { fatal_.set_value(describe(failure)); });
        EXPECT_EQ(client_->start(), std::nullopt);
        loopThread_ = std::thread([this] { loop_.run(); });
        return onLoop([this] { return client_->port(); });
    }

    std::uint16_t startOnLAN(AgentHarness& agent, PairingLink link) {
        const std::uint16_t port = agent.onMain([](Agent& a) { return *a.lanPort(); });
        return startClient(std::move(link), Route::lan,
                           lanDial("127.0.0.1", std::to_string(port), 2s));
    }

    template <typename Task>
    auto onLoop(Task task) -> decltype(task()) {
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        asio::post(loop_, [&] { packaged(); });
        return result.get();
    }

    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Waits until `count` lines were said.
    void waitForLines(std::size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_GE(lines().size(), count);
    }

    asio::io_context loop_;
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::thread loopThread_;
    std::unique_ptr<ConnectClient> client_;
    std::promise<std::string> fatal_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

void startAgent(AgentHarness& agent, const StandInVNC& vnc) {
    agent.preferences().set(Preferences::kVNCPort, vnc.port());
    agent.onMain([](Agent& a) { a.start(); });
}

// `size` bytes of a pattern that shows a lost, doubled or reordered chunk.
std::string pattern(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        text[i] = static_cast<char>((i * 131 + seed + i / 65'519) & 0xff);
    }
    return text;
}

// Sends `size` bytes from a thread of its own and reads them back echoed.
void expectEcho(Viewer& viewer, std::size_t size, int seed) {
    const std::string sent = pattern(size, seed);
    std::thread writer([&] { asio::write(viewer.socket, asio::buffer(sent)); });
    const std::string back = viewer.read(size);
    writer.join();
    EXPECT_TRUE(back == sent) << "echo differs, seed " << seed;
}

TEST_F(ConnectClientTest, BytesFlowBothWaysUnchangedOverTheLAN) {
    std::atomic<int> connections = 0;
    StandInVNC vnc(numberedEcho(connections));
    AgentHarness agent;
    startAgent(agent, vnc);
    PairingLink link = linkOf(agent);
    const std::string name = link.name;
    Viewer viewer(startOnLAN(agent, std::move(link)));

    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    expectEcho(viewer, 3 << 20, 1);
    waitForLines(1);
    EXPECT_EQ(lines().front().rfind("Conectado a " + name + " por la red local: ", 0), 0u)
        << lines().front();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    EXPECT_EQ(agent.onMain([](Agent& a) { return a.sessions().front().device; }),
              "Portátil de prueba");

    // The viewer leaving ends its session at the agent.
    viewer.socket.close();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

TEST_F(ConnectClientTest, EachViewerGetsItsOwnSession) {
    std::atomic<int> connections = 0;
    StandInVNC vnc(numberedEcho(connections));
    AgentHarness agent;
    startAgent(agent, vnc);
    const std::uint16_t port = startOnLAN(agent, linkOf(agent));

    Viewer first(port);
    const std::string firstGreeting = first.readLine();
    Viewer second(port);
    const std::string secondGreeting = second.readLine();
    EXPECT_NE(firstGreeting, secondGreeting);
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().size() == 2; }));
    expectEcho(second, 100'000, 2);
    expectEcho(first, 100'000, 3);
    waitForLines(2);

    // A viewer that stops sending ends its own session, not the other's.
    first.socket.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(first.closedByPeer());
    expectEcho(second, 1000, 4);
}

TEST_F(ConnectClientTest, WrongPskIsAFailedVerification) {
    std::atomic<int> connections = 0;
    StandInVNC vnc(numberedEcho(connections));
    AgentHarness agent;
    startAgent(agent, vnc);
    PairingLink link = linkOf(agent);
    link.psk.data()[0] ^= 1;
    Viewer viewer(startOnLAN(agent, std::move(link)));

    EXPECT_TRUE(viewer.closedByPeer());
    auto fatal = fatal_.get_future();
    ASSERT_EQ(fatal.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(fatal.get(), "No se pudo verificar la Mac. Vuelve a emparejarla.");
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

TEST_F(ConnectClientTest, UnreachableAddressIsNotOnThisNetwork) {
    // A port that was just free: nothing answers there.
    tcp::acceptor probe(loop_, {asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(probe.local_endpoint().port());
    probe.close();
    AgentHarness agent;
    Viewer viewer(startClient(linkOf(agent), Route::lan, lanDial("127.0.0.1", port, 2s)));

    EXPECT_TRUE(viewer.closedByPeer());
    waitForLines(1);
    EXPECT_EQ(lines().front(), "La Mac no está en esta red.");
}

TEST_F(ConnectClientTest, ThroughTheRealRelay) {
    test::RelayProcess relay({});
    const std::string base = "ws://127.0.0.1:" + std::to_string(relay.port());
    std::atomic<int> connections = 0;
    StandInVNC vnc(numberedEcho(connections));
    AgentHarness agent(test::fastTiming(), nullptr, base);
    startAgent(agent, vnc);
    ASSERT_TRUE(agent.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    PairingLink link = linkOf(agent);
    const std::string url = *makeRelayURL(link.relay, "/v1/connect", {{"id", link.hostId}});
    asio::ssl::context tls(asio::ssl::context::tls_client);
    Viewer viewer(startClient(std::move(link), Route::relay, relayDial(url, tls)));

    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    expectEcho(viewer, 1 << 20, 5);
    waitForLines(1);
    EXPECT_NE(lines().front().find(" por el servicio remoto: "), std::string::npos)
        << lines().front();
    viewer.socket.close();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

// The program as a whole, in this process: exit codes and what it says.
class RunConnectTest : public ::testing::Test {
protected:
    test::TempFolder data_;
    test::ScopedEnvironment xdg_{"XDG_DATA_HOME", data_.path().c_str()};
};

TEST_F(RunConnectTest, BadArgumentsAndLinksExitWithTwoAndOneLine) {
    AgentHarness agent;
    const std::string good = agent.onMain([](Agent& a) { return a.pairingInfo().link(); });
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    const std::vector<Case> cases = {
        {{"kelomar://pair?v=2"}, "versión"},
        {{good.substr(0, good.find("&k="))}, "(k)"},
        {{"--link-file", (data_.path() / "missing").string()}, "archivo"},
        {{good, "--via", "lan"}, "--address"},
        {{good, "--via", "carrier-pigeon"}, "--via"},
        {{good, "--listen", "localhost"}, "--listen"},
        {{}, "enlace"},
        {{good, "--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        std::ostringstream out, err;
        EXPECT_EQ(runConnect(c.arguments, out, err), kExitBadUsage) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    std::ostringstream out, err;
    EXPECT_EQ(runConnect({"--help"}, out, err), kExitStopped);
    EXPECT_NE(out.str().find("Códigos de salida"), std::string::npos);
}

TEST_F(RunConnectTest, WrongPskExitsWithThreeAndTheVerificationText) {
    std::atomic<int> connections = 0;
    StandInVNC vnc(numberedEcho(connections));
    AgentHarness agent;
    startAgent(agent, vnc);
    PairingInfo pairing = agent.onMain([](Agent& a) { return a.pairingInfo(); });
    pairing.psk.data()[5] ^= 0x40;
    const std::string address =
        "127.0.0.1:" + std::to_string(agent.onMain([](Agent& a) { return *a.lanPort(); }));
    // The link lives in a file, as --link-file reads it, newline and all.
    const auto linkFile = data_.path() / "link.txt";
    std::ofstream(linkFile) << pairing.link() << "\n";

    std::promise<std::uint16_t> listening;
    std::ostringstream out, err;
    int exitCode = -1;
    std::thread program([&] {
        exitCode = runConnect({"--link-file", linkFile.string(), "--address", address, "--listen",
                               "127.0.0.1:0"},
                              out, err, [&](std::uint16_t port) { listening.set_value(port); });
    });
    auto port = listening.get_future();
    if (port.wait_for(10s) == std::future_status::ready) {
        Viewer viewer(port.get());
        EXPECT_TRUE(viewer.closedByPeer());
    }
    program.join();
    EXPECT_EQ(exitCode, kExitNotVerified) << err.str();
    EXPECT_NE(out.str().find("No se pudo verificar la Mac. Vuelve a emparejarla.\n"),
              std::string::npos)
        << out.str();
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "kelomar-connect/client-key.v1"));
}

}  // namespace
}  // namespace kelomar::client
