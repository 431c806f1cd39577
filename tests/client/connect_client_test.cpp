// SPDX-License-Identifier: Apache-2.0
// kelomar-connect against the real agent in this process: viewers on
// loopback, the agent's LAN port or the real relay, a stand-in VNC server.
#include "client/connect_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "client/dial.h"
#include "client/remembered_name.h"
#include "client/run_connect.h"
#include "common/relay_url.h"
#include "pipes/tls_context.h"
#include "platform/avahi_advertiser.h"
#include "platform/avahi_browser.h"
#include "support/agent/agent_harness.h"
#include "support/environment/scoped_environment.h"
#include "support/environment/temp_folder.h"
#include "support/network/stand_in_vnc.h"
#include "support/programs/avahi_daemon.h"
#include "support/programs/child_process.h"
#include "support/programs/relay_process.h"

namespace kelomar::client {
namespace {

using namespace std::chrono_literals;
using test::AgentHarness;
using test::StandInVNC;

// Greets each connection with its own number (the agent's probes take some
// too), then echoes what it reads.
StandInVNC::Serve numberedEcho(std::atomic<int>& connections) {
    // The counter is captured by reference, so it has to outlive the server. It is atomic because
    // connections may be served while a test runs on another thread.
    return [&connections](tcp::socket& socket) {
        const std::string greeting = "RFB " + std::to_string(++connections) + "\n";
        asio::write(socket, asio::buffer(greeting));
        std::array<char, 8192> chunk;
        // The loop has no exit of its own: read_some throws once the peer closes, and that ends
        // the serving of this connection.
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
    // Blocks until exactly `size` bytes are in; an end of stream before that throws and fails the
    // test.
    std::string read(std::size_t size) {
        std::string text(size, '\0');
        asio::read(socket, asio::buffer(text));
        return text;
    }
    std::string readLine() {
        std::string line;
        char c = 0;
        // Takes one byte at a time so that nothing after the newline is consumed. A larger read
        // could swallow the start of the echo that the next read() expects.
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
        // A reset counts as a close too, since a peer that closes with unread data may send one.
        // Another error, such as a failed wait, gives false.
        return error == asio::error::eof || error == asio::error::connection_reset;
    }
    // Declared before the socket, which is built on it and has to be destroyed first.
    asio::io_context context;
    tcp::socket socket;
};

// `size` bytes of a pattern that shows a lost, doubled or reordered chunk.
std::string pattern(std::size_t size, int seed) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // The product alone repeats every 256 bytes, so the last term adds one for each further
        // 65,519 bytes. With seed 1, index 0 gives 1, index 1 gives 132 and index 2 gives 263 &
        // 0xff = 7; index 65,536 has the same product as index 0 but gives 2.
        text[i] = static_cast<char>((i * 131 + seed + i / 65'519) & 0xff);
    }
    return text;
}

// Sends `size` bytes from a thread of its own and reads them back echoed.
void expectEcho(Viewer& viewer, std::size_t size, int seed) {
    const std::string sent = pattern(size, seed);
    // Writing everything before reading could block for good: the echo would fill the socket
    // buffers on the way back while nobody reads them. `sent` is used by reference, so the join
    // has to come before it goes away.
    std::thread writer([&] { asio::write(viewer.socket, asio::buffer(sent)); });
    const std::string back = viewer.read(size);
    writer.join();
    // Compared outside EXPECT_EQ so that a mismatch does not print megabytes of binary text.
    EXPECT_TRUE(back == sent) << "echo differs, seed " << seed;
}

// An agent in this process, serving a stand-in VNC server that numbers its
// connections and echoes.
class AgentTest : public ::testing::Test {
  protected:
    // Starts the agent; it is at the relay at `relayBase` too when given one.
    AgentHarness& startAgent(std::optional<std::string> relayBase = std::nullopt) {
        agent_.emplace(test::fastTiming(), nullptr, std::move(relayBase));
        agent_->preferences().set(Preferences::kVNCPort, vnc_.port());
        agent_->onMain([](Agent& a) { a.start(); });
        return *agent_;
    }

    PairingInfo pairing() {
        // Runs on the agent's own loop and returns a copy for the test's thread. An agent must
        // exist, though it need not be started.
        return agent_->onMain([](Agent& a) { return *a.pairingInfo(); });
    }
    // Goes through the text form and the parser, as a link handed to the program does. std::get
    // throws if the text does not parse.
    PairingLink link() { return std::get<PairingLink>(parsePairingLink(pairing().link())); }
    std::uint16_t lanPort() {
        return agent_->onMain([](Agent& a) { return *a.lanPort(); });
    }

    // The order of these members matters: the server refers to the counter, and the agent,
    // declared last, is destroyed first, while its VNC server still exists.
    std::atomic<int> connections_ = 0;
    StandInVNC vnc_{numberedEcho(connections_)};
    std::optional<AgentHarness> agent_;
};

// A ConnectClient on a loop of its own, in front of the agent.
class ConnectClientTest : public AgentTest {
  protected:
    void TearDown() override {
        if (client_) {
            // The client is destroyed on the loop's thread, where its handlers run, so none of
            // them can be halfway through. This needs the loop still running, hence before the
            // work guard goes.
            onLoop([this] { client_.reset(); });
        }
        // Without the guard, run() returns once no work is left, and the join below can finish.
        work_.reset();
        if (loopThread_.joinable()) {
            loopThread_.join();
        }
    }

    // Starts the client, listening on a port the system picks; that port.
    std::uint16_t startClient(PairingLink link, Dial dial, Dial ifSilent = nullptr,
                              std::chrono::milliseconds answerLimit = 10s) {
        ConnectClient::Options options{.link = std::move(link),
                                       .dial = std::move(dial),
                                       .listen = {asio::ip::address_v4::loopback(), 0},
                                       .deviceName = "Portátil de prueba",
                                       .ifSilent = std::move(ifSilent),
                                       .answerLimit = answerLimit};
        // Both callbacks run on the loop's thread: the lines are shared under the mutex, and the
        // failure crosses through the promise. A promise takes one value, so a second failure
        // report would throw.
        client_ = std::make_unique<ConnectClient>(
            loop_.get_executor(), std::move(options), X25519PrivateKey::generate(),
            [this](const std::string& line) {
                std::lock_guard lock(mutex_);
                lines_.push_back(line);
            },
            [this](const SessionFailure& failure) { fatal_.set_value(describe(failure)); });
        // start() comes before the thread exists, so it can't race with the loop. From then on the
        // test reaches the client through onLoop().
        EXPECT_EQ(client_->start(), std::nullopt);
        loopThread_ = std::thread([this] { loop_.run(); });
        return onLoop([this] { return client_->port(); });
    }

    std::uint16_t startOnLAN(PairingLink link) {
        return startClient(std::move(link), lanDial("127.0.0.1", std::to_string(lanPort()), 2s));
    }

    // Runs `task` on the loop's thread and hands back its result, or rethrows what it threw. The
    // loop must be running, and a call from its own thread would wait for itself forever.
    template <typename Task>
    auto onLoop(Task task) -> decltype(task()) {
        std::packaged_task<decltype(task())()> packaged(std::move(task));
        auto result = packaged.get_future();
        asio::post(loop_, [&] { packaged(); });
        return result.get();
    }

    std::vector<std::string> lines() {
        // Returns a copy, since the loop's thread may append as soon as the lock is released.
        std::lock_guard lock(mutex_);
        return lines_;
    }

    // Waits until `count` lines were said.
    void waitForLines(std::size_t count) {
        // The bytes a viewer sees and the line about its session come by different paths, so a
        // test that already read a greeting may still have to wait for the line.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (lines().size() < count && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_GE(lines().size(), count);
    }

    // The text of the failure that stopped the client.
    std::string fatal() {
        // A promise gives out its future once, so a test can call this a single time.
        auto text = fatal_.get_future();
        if (text.wait_for(10s) != std::future_status::ready) {
            return "(the client did not stop)";
        }
        return text.get();
    }

    asio::io_context loop_;
    // Keeps run() from returning while the client has nothing pending, so that onLoop() still
    // finds a running loop.
    asio::executor_work_guard<asio::io_context::executor_type> work_{loop_.get_executor()};
    std::thread loopThread_;
    std::unique_ptr<ConnectClient> client_;
    std::promise<std::string> fatal_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(ConnectClientTest, BytesFlowBothWaysUnchangedOverTheLAN) {
    AgentHarness& agent = startAgent();
    Viewer viewer(startOnLAN(link()));

    // Just the prefix is compared: the number depends on how many probes the agent made before
    // this viewer.
    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    // 3 MiB is 3,145,728 bytes, which spans 48 full blocks of 65,519 in the pattern and a little
    // of the next one.
    expectEcho(viewer, 3 << 20, 1);
    waitForLines(1);
    EXPECT_EQ(lines().front().rfind("Conectado a " + link().name + " por la red local: ", 0), 0u)
        << lines().front();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    EXPECT_EQ(agent.onMain([](Agent& a) { return a.sessions().front().device; }),
              "Portátil de prueba");

    // The viewer leaving ends its session at the agent.
    viewer.socket.close();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

TEST_F(ConnectClientTest, EachViewerGetsItsOwnSession) {
    AgentHarness& agent = startAgent();
    const std::uint16_t port = startOnLAN(link());

    Viewer first(port);
    const std::string firstGreeting = first.readLine();
    Viewer second(port);
    const std::string secondGreeting = second.readLine();
    EXPECT_NE(firstGreeting, secondGreeting);
    // The later viewer goes first, so the sessions do not have to be used in the order they were
    // opened.
    expectEcho(second, 100'000, 2);
    expectEcho(first, 100'000, 3);
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().size() == 2; }));
    waitForLines(2);

    // A viewer that stops sending ends its own session, not the other's.
    first.socket.shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(first.closedByPeer());
    expectEcho(second, 1000, 4);
}

TEST_F(ConnectClientTest, WrongPskIsAFailedVerification) {
    AgentHarness& agent = startAgent();
    PairingLink wrong = link();
    // One flipped bit in the key. The host id and name stay right, so the link still points at
    // this agent and just the verification can fail.
    wrong.psk.data()[0] ^= 1;
    Viewer viewer(startOnLAN(std::move(wrong)));

    EXPECT_TRUE(viewer.closedByPeer());
    EXPECT_EQ(fatal(), "No se pudo verificar el equipo. Vuelve a emparejarlo.");
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

// A listener that takes connections and then either closes them once message
// 1 is in, or never says a word, as a busy or wedged computer would.
class MuteListener {
  public:
    explicit MuteListener(bool closeAtOnce) : closeAtOnce_(closeAtOnce) {
        // Started in the constructor's body, when the acceptor and the list it uses are already
        // built.
        thread_ = std::thread([this] {
            for (;;) {
                tcp::socket socket(context_);
                boost::system::error_code error;
                acceptor_.accept(socket, error);
                // The way out of the loop: the destructor shuts the acceptor down and accept()
                // reports an error.
                if (error) {
                    return;
                }
                if (closeAtOnce_) {
                    // Read first: closing on unread bytes would reset the connection.
                    std::array<char, 512> message1;
                    socket.read_some(asio::buffer(message1), error);
                } else {
                    // Kept open by moving it here; otherwise the socket would close at the end of
                    // this pass, and the peer would see a close instead of silence. In the other
                    // case that same closing is what is wanted.
                    held_.push_back(std::move(socket));
                }
            }
        });
    }
    ~MuteListener() {
        // Wakes the blocking accept, which then fails.
        ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
        // Joined before the members are destroyed, as the thread uses the acceptor and the list
        // until it returns.
        thread_.join();
    }
    std::string port() const { return std::to_string(acceptor_.local_endpoint().port()); }

  private:
    bool closeAtOnce_;
    asio::io_context context_;
    tcp::acceptor acceptor_{context_, {asio::ip::address_v4::loopback(), 0}};
    std::vector<tcp::socket> held_;
    std::thread thread_;
};

TEST_F(ConnectClientTest, AComputerThatClosesBeforeAnsweringIsBusyNotUnpaired) {
    startAgent();
    MuteListener closing(true);
    Viewer viewer(startClient(link(), lanDial("127.0.0.1", closing.port(), 2s)));

    EXPECT_TRUE(viewer.closedByPeer());
    // This ending is looked for among the lines and not through fatal(): it concerns one viewer,
    // and the client goes on.
    waitForLines(1);
    EXPECT_EQ(lines().front(),
              "El equipo cerró la conexión sin responder: puede estar ocupado o reiniciándose. "
              "Vuelve a intentarlo.");
    // Only that viewer's session ended: the next viewer is still served.
    Viewer next(onLoop([this] { return client_->port(); }));
    EXPECT_TRUE(next.closedByPeer());
    waitForLines(2);
}

TEST_F(ConnectClientTest, AComputerThatNeverAnswersOnTheLanIsReachedThroughTheRelay) {
    test::RelayProcess relay({});
    AgentHarness& agent = startAgent("ws://127.0.0.1:" + std::to_string(relay.port()));
    // The client may ask the relay for this computer as soon as it falls back, so the agent has to
    // be registered there first.
    ASSERT_TRUE(agent.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    const std::string url = *makeRelayURL(link().relay, "/v1/connect", {{"id", link().hostId}});
    asio::ssl::context tls(asio::ssl::context::tls_client);
    MuteListener silent(false);
    // The LAN dial succeeds, since the listener accepts, but no answer follows. After the 200 ms
    // limit the client turns to the second dial, the relay.
    Viewer viewer(
        startClient(link(), lanDial("127.0.0.1", silent.port(), 2s), relayDial(url, tls), 200ms));

    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    expectEcho(viewer, 1000, 6);
    waitForLines(1);
    // The wording names the route that served the viewer, which shows that the bytes did not come
    // over the LAN.
    EXPECT_NE(lines().front().find(" por el servicio remoto: "), std::string::npos)
        << lines().front();
}

TEST_F(ConnectClientTest, AComputerThatNeverAnswersWithNoOtherRouteTimesOut) {
    startAgent();
    MuteListener silent(false);
    // The same silence as in the relay case but with a null second dial, so the 200 ms limit ends
    // in a failure that stops the client.
    Viewer viewer(startClient(link(), lanDial("127.0.0.1", silent.port(), 2s), nullptr, 200ms));

    EXPECT_TRUE(viewer.closedByPeer());
    EXPECT_EQ(fatal(), "El equipo no respondió a tiempo.");
}

TEST_F(ConnectClientTest, UnreachableAddressIsNotOnThisNetwork) {
    startAgent();
    // A port that was just free: nothing answers there.
    tcp::acceptor probe(loop_, {asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(probe.local_endpoint().port());
    // Closing the probe frees the port again; left open, it would accept the dial.
    probe.close();
    Viewer viewer(startClient(link(), lanDial("127.0.0.1", port, 2s)));

    EXPECT_TRUE(viewer.closedByPeer());
    EXPECT_EQ(fatal(), "El equipo no está en esta red.");
    // Read without waiting for lines: fatal() has returned, so the text must have been said before
    // the failure was reported, and said once.
    EXPECT_EQ(lines(), std::vector<std::string>{"El equipo no está en esta red."});
}

TEST_F(ConnectClientTest, ThroughTheRealRelay) {
    test::RelayProcess relay({});
    AgentHarness& agent = startAgent("ws://127.0.0.1:" + std::to_string(relay.port()));
    ASSERT_TRUE(agent.waitFor([](Agent& a) { return a.relayState() == RelayState::online(); }));
    const std::string url = *makeRelayURL(link().relay, "/v1/connect", {{"id", link().hostId}});
    asio::ssl::context tls(asio::ssl::context::tls_client);
    Viewer viewer(startClient(link(), relayDial(url, tls)));

    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    // 1 MiB, so the echo crosses the relay as many messages and not as a single one.
    expectEcho(viewer, 1 << 20, 5);
    waitForLines(1);
    EXPECT_NE(lines().front().find(" por el servicio remoto: "), std::string::npos)
        << lines().front();
    viewer.socket.close();
    EXPECT_TRUE(agent.waitFor([](Agent& a) { return a.sessions().empty(); }));
}

TEST_F(ConnectClientTest, DiscoveryReachesTheAgentItsLinkNamesAmongTwo) {
    test::AvahiDaemon avahi;
    if (!avahi.start()) {
        GTEST_SKIP() << avahi.failure();
    }
    AgentHarness first(test::realServerTiming(), makeAvahiAdvertiser());
    AgentHarness second(test::realServerTiming(), makeAvahiAdvertiser());
    for (AgentHarness* agent : {&first, &second}) {
        agent->preferences().set(Preferences::kVNCPort, vnc_.port());
        agent->onMain([](Agent& a) { a.start(); });
        // Browsing starts after both agents report themselves visible, so a missing one is not
        // just a late announcement.
        ASSERT_TRUE(agent->waitFor([](Agent& a) { return a.lanState() == LANState::visible; }));
    }
    auto hostIdOf = [](AgentHarness& agent) {
        return agent.onMain([](Agent& a) { return a.identity()->hostId(); });
    };
    ASSERT_NE(hostIdOf(first), hostIdOf(second));

    // The browser finds each agent, by its id, at its own port.
    std::mutex mutex;
    std::condition_variable changed;
    // Keyed by host id, so a service reported twice replaces its entry instead of counting as a
    // second computer. The browser is declared after the map, the mutex and the condition, and so
    // is destroyed before what its callback uses.
    std::map<std::string, FoundService> found;
    AvahiBrowser browser;
    ASSERT_TRUE(browser.browse([&](const FoundService& service) {
        std::lock_guard lock(mutex);
        found[service.hostId] = service;
        changed.notify_all();
    }));
    {
        std::unique_lock lock(mutex);
        // The result is not checked here: after a timeout, the count below fails for the agent
        // that is missing.
        changed.wait_for(lock, 10s, [&] { return found.size() >= 2; });
        for (AgentHarness* agent : {&first, &second}) {
            ASSERT_EQ(found.count(hostIdOf(*agent)), 1u);
            const FoundService& service = found[hostIdOf(*agent)];
            EXPECT_EQ(service.address, "127.0.0.1");
            EXPECT_EQ(service.port, agent->onMain([](Agent& a) { return *a.lanPort(); }));
        }
    }

    // A viewer reaches the second only, whichever was found first.
    PairingLink link = std::get<PairingLink>(
        parsePairingLink(second.onMain([](Agent& a) { return a.pairingInfo()->link(); })));
    // Copied before the link is moved into the client: the order in which call arguments are
    // evaluated is not fixed.
    const std::string hostId = link.hostId;
    Viewer viewer(startClient(std::move(link), discoveredLanDial(makeAvahiBrowser, hostId, 10s)));
    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    expectEcho(viewer, 1000, 1);
    EXPECT_TRUE(second.waitFor([](Agent& a) { return a.sessions().size() == 1; }));
    // Checked once the second agent has its session, when a viewer sent to the wrong computer
    // would already show here.
    EXPECT_TRUE(first.onMain([](Agent& a) { return a.sessions().empty(); }));
    waitForLines(1);
    EXPECT_NE(lines().front().find(" por la red local: "), std::string::npos) << lines().front();
}

// The program as a whole, in this process: exit codes and what it says.
class RunConnectTest : public AgentTest {
  protected:
    struct Run {
        // Stays -1 until runConnect returns, so it can't be mistaken for an exit code of the
        // program.
        int exitCode = -1;
        std::string out;
        std::string err;
    };

    // Runs the program with `arguments` and one viewer, which it waits to
    // be closed, and lets it end by itself.
    Run runWithOneViewer(std::vector<std::string> arguments) {
        // Port 0 lets the system choose, and the callback below reports the choice.
        arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
        std::promise<std::uint16_t> listening;
        std::istringstream in;
        std::ostringstream out, err;
        Run run;
        // runConnect blocks until the program ends, so it gets a thread and leaves this one free
        // to act as the viewer.
        std::thread program([&] {
            run.exitCode = runConnect(arguments, in, out, err,
                                      [&](std::uint16_t port) { listening.set_value(port); });
        });
        auto port = listening.get_future();
        // A program that ends before it listens never sets the port. The viewer is then left out
        // after ten seconds, and the exit code and error text tell what happened.
        if (port.wait_for(10s) == std::future_status::ready) {
            Viewer viewer(port.get());
            EXPECT_TRUE(viewer.closedByPeer());
        }
        program.join();
        // Read after the join, since the program's thread writes both streams.
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // A port on loopback where nothing listens.
    static std::string deadAddress() {
        asio::io_context context;
        tcp::acceptor probe(context, {asio::ip::address_v4::loopback(), 0});
        // The probe closes on return, which frees the port, so a dial to it is refused at once.
        return "127.0.0.1:" + std::to_string(probe.local_endpoint().port());
    }

    // The folder is declared before the variable that points to it, so the variable is restored
    // before the folder goes. Keys and remembered computers thus stay out of the user's own data.
    test::TempFolder data_;
    test::ScopedEnvironment xdg_{"XDG_DATA_HOME", data_.path().c_str()};
};

TEST_F(RunConnectTest, BadArgumentsAndLinksExitWithTwoAndOneLine) {
    startAgent();
    const std::string good = pairing().link();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Each case has one thing wrong, and `says` is the word that must name it in the error text.
    // The second link is cut just before "&k=", so it lacks its key and nothing before it.
    const std::vector<Case> cases = {
        {{"kelomar://pair?v=2"}, "versión"},
        {{good.substr(0, good.find("&k="))}, "(k)"},
        {{"--link-file", (data_.path() / "missing").string()}, "archivo"},
        {{good, "--address", "no-port"}, "--address"},
        {{good, "--via", "carrier-pigeon"}, "--via"},
        {{good, "--listen", "localhost"}, "--listen"},
        {{}, "enlace"},
        {{good, "--bogus"}, "--bogus"},
    };
    for (const Case& c : cases) {
        std::istringstream in;
        std::ostringstream out, err;
        // No listening callback is passed: these runs must return before they serve a viewer.
        EXPECT_EQ(runConnect(c.arguments, in, out, err), kExitBadUsage) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_EQ(out.str(), "");
    }
    std::istringstream in;
    std::ostringstream out, err;
    // Help is not an error: it goes to standard output and shares the exit code of an ordinary
    // stop.
    EXPECT_EQ(runConnect({"--help"}, in, out, err), kExitStopped);
    EXPECT_NE(out.str().find("Códigos de salida"), std::string::npos);
}

TEST_F(RunConnectTest, WrongPskExitsWithThreeAndTheVerificationText) {
    startAgent();
    PairingInfo wrong = pairing();
    wrong.psk.data()[5] ^= 0x40;
    // The link lives in a file, as --link-file reads it, newline and all.
    const auto linkFile = data_.path() / "link.txt";
    std::ofstream(linkFile) << wrong.link() << "\n";

    const Run run = runWithOneViewer(
        {"--link-file", linkFile.string(), "--address", "127.0.0.1:" + std::to_string(lanPort())});
    EXPECT_EQ(run.exitCode, kExitNotVerified) << run.err;
    EXPECT_NE(run.out.find("No se pudo verificar el equipo. Vuelve a emparejarlo.\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(std::filesystem::exists(data_.path() / "kelomar-connect/client-key.v1"));
    // A link read from a file gives no warning; one given as an argument does, as the out-of-reach
    // test expects.
    EXPECT_EQ(run.err, "");
}

// Paired once through standard input, then served by name: the remembered
// psk is the one used, and pairing again with the right link updates it.
TEST_F(RunConnectTest, ARememberedComputerIsServedByNameAndPairingAgainUpdatesIt) {
    startAgent();
    PairingInfo stale = pairing();
    // Only the key differs from the agent's real pairing. The host id and name stay the same, so
    // pairing again below meets the same remembered computer.
    stale.psk.data()[5] ^= 0x40;
    const std::string lan = "127.0.0.1:" + std::to_string(lanPort());
    const std::optional<std::string> name = rememberedNameFor(stale.name);
    ASSERT_TRUE(name) << stale.name;
    const auto pair = [](const std::string& link) {
        // The link arrives as a line on standard input, so it is never an argument of the program.
        std::istringstream in(link + "\n");
        std::ostringstream out, err;
        EXPECT_EQ(runConnect({"pair"}, in, out, err), kExitStopped) << err.str();
        return out.str();
    };
    EXPECT_EQ(pair(stale.link()).rfind("Equipo recordado como " + *name + ": ", 0), 0u);

    // The failed verification proves that the key came from the remembered pairing: no link is
    // given here, and the agent itself holds the right key.
    const Run refused = runWithOneViewer({*name, "--via", "lan", "--address", lan});
    EXPECT_EQ(refused.exitCode, kExitNotVerified) << refused.err;
    EXPECT_EQ(refused.err, "");

    EXPECT_EQ(pair(pairing().link()).rfind("Se actualizó el equipo recordado como " + *name, 0),
              0u);
    // The real program, naming no computer: the one remembered.
    const std::string log = (data_.path() / "kelomar-connect.log").string();
    // Standard output is piped so the test can read the address the program chose, while the log
    // file keeps what the test expects to be empty at the end.
    std::optional<test::ChildProcess> program = test::ChildProcess::start(
        {KELOMAR_CONNECT, "--via", "lan", "--address", lan, "--listen", "127.0.0.1:0"},
        {.logPath = log, .pipeAs = STDOUT_FILENO});
    ASSERT_TRUE(program);
    const std::optional<std::string> listening = program->readLine(10s);
    ASSERT_TRUE(listening) << test::logTail(log);
    Viewer viewer(
        static_cast<std::uint16_t>(std::stoi(listening->substr(listening->rfind(':') + 1))));
    EXPECT_EQ(viewer.readLine().rfind("RFB ", 0), 0u);
    expectEcho(viewer, 1000, 1);
    EXPECT_EQ(program->terminate(10s), 0);
    EXPECT_EQ(test::logTail(log), "");
}

TEST_F(RunConnectTest, ComputerOutOfReachExitsWithFourAndTheRoutesText) {
    // The agent is not started: the real relay has no host under its id.
    test::RelayProcess relay({});
    // Built directly, because startAgent() would also start it. Its identity is enough for a valid
    // link, while the relay never hears from it.
    agent_.emplace(test::fastTiming(), nullptr, "ws://127.0.0.1:" + std::to_string(relay.port()));
    const std::string hostOffline =
        "El equipo no está conectado. Comprueba que Kelomar Dovevev esté abierto en el equipo y "
        "que tenga internet.";
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Auto takes the relay once the LAN has no answer.
    const std::vector<Case> cases = {
        {{"--via", "relay"}, hostOffline},
        {{"--address", deadAddress()}, hostOffline},
        {{"--via", "lan", "--address", deadAddress()}, "El equipo no está en esta red."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> arguments = c.arguments;
        // The link goes last, after the options, and its place on the command line is what brings
        // the warning checked below.
        arguments.push_back(pairing().link());
        const Run run = runWithOneViewer(arguments);
        EXPECT_EQ(run.exitCode, kExitUnreachable) << run.err;
        EXPECT_EQ(run.err.rfind("Aviso: un enlace dado como argumento", 0), 0u) << run.err;
        // The newlines on both sides demand a whole line of its own, preceded by at least one
        // other line.
        EXPECT_NE(run.out.find("\n" + c.says + "\n"), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace kelomar::client
