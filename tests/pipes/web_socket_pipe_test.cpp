// SPDX-License-Identifier: Apache-2.0
#include "pipes/web_socket_pipe.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "pipes/tls_context.h"
#include "support/network/test_certificate.h"
#include "support/network/web_socket_test_server.h"

namespace kelomar {

// Drives a WebSocketPipe against a local test server and compares the events, messages and
// completions it reports with exact lists. The pipe works on the fixture's io_, which the test
// thread itself pumps through runUntil, settle and receiveOne, so results show up while one of
// those runs. Tests of an open connection go through connect, which waits for the ready event;
// tests of failing connections use makePipe and start and look at events_ directly. Loops over
// several cases clear events_ first, since the list outlives each pipe. The PrintTo overloads make
// a failed comparison readable.
void PrintTo(const TransportError& error, std::ostream* out) {
    *out << "TransportError(" << static_cast<int>(error.kind()) << ", \""
         << error.systemDescription() << "\")";
}

// GoogleTest finds PrintTo by argument-dependent lookup, which does not look into an unnamed
// namespace, so both overloads stand outside the one below. The error is printed just when the
// event carries one.
void PrintTo(const TransportEvent& event, std::ostream* out) {
    *out << "TransportEvent(" << static_cast<int>(event.kind) << ", \"" << event.reason << "\"";
    if (event.error) {
        *out << ", ";
        PrintTo(*event.error, out);
    }
    *out << ")";
}

namespace {

using namespace std::chrono_literals;
using test::WebSocketTestServer;
using Stream = WebSocketTestServer::Stream;
namespace websocket = beast::websocket;
using Kind = TransportError::Kind;
using ::testing::HasSubstr;

// Retries at once; the connect time-out only bounds a test that went wrong.
constexpr WebSocketTiming kTestTiming{.connectTimeout = 5s, .retryInterval = 10ms};

const test::TestCertificate& localhostCertificate() {
    static const test::TestCertificate certificate = test::makeTestCertificate("DNS:localhost");
    return certificate;
}

class WebSocketPipeTest : public ::testing::Test {
  protected:
    // The server presents the same certificate that trustingTls_ accepts as an authority, so it
    // verifies there, while systemTls_ is told nothing of it.
    WebSocketPipeTest() {
        const auto& certificate = localhostCertificate();
        serverTls_.use_certificate_chain(asio::buffer(certificate.certificatePem));
        serverTls_.use_private_key(asio::buffer(certificate.privateKeyPem),
                                   asio::ssl::context::pem);
        // A fresh Asio context does not verify its peer, so this has to be asked for.
        trustingTls_.set_verify_mode(asio::ssl::verify_peer);
        trustingTls_.add_certificate_authority(asio::buffer(certificate.certificatePem));
    }

    // Builds a pipe without starting it. A null `tls` picks the system's trust. An ssl::context
    // cannot be copied, so the pipe is handed a reference to a fixture member.
    std::shared_ptr<WebSocketPipe> makePipe(const std::string& url,
                                            std::optional<std::string> token = std::nullopt,
                                            asio::ssl::context* tls = nullptr,
                                            WebSocketTiming timing = kTestTiming) {
        return std::make_shared<WebSocketPipe>(io_.get_executor(), url, std::move(token),
                                               tls ? *tls : systemTls_, timing);
    }

    // The target is appended as it stands; an empty one leaves the URL ending right after the
    // port.
    static std::string urlOf(const WebSocketTestServer& server, const std::string& target = "/") {
        return "ws://127.0.0.1:" + std::to_string(server.port()) + target;
    }

    // Starts `pipe`, recording its events in events_.
    void start(WebSocketPipe& pipe) {
        pipe.start([this](const TransportEvent& event) { events_.push_back(event); });
    }

    // A started pipe to `url` that has reported `ready`.
    std::shared_ptr<WebSocketPipe> connect(const std::string& url,
                                           std::optional<std::string> token = std::nullopt) {
        auto pipe = makePipe(url, std::move(token));
        start(*pipe);
        EXPECT_TRUE(runUntil([&] { return !events_.empty(); }));
        // Ready has to be the sole event so far, so events_ must be empty on entry: a test that
        // connects in a loop clears it before each round.
        EXPECT_EQ(events_, std::vector{TransportEvent::ready()});
        return pipe;
    }

    // Runs the work queue until `done` holds; false when it does not within 5 s.
    template <typename Done>
    bool runUntil(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        // `done` is tested before the clock, so a condition that already holds returns true
        // without running a handler, and one met by the last handler still counts.
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            // An io_context that has run out of work counts as stopped, and later runs would
            // return at once without this.
            io_.restart();
            // Runs at most one handler, so `done` is looked at after each and the queue goes no
            // further than needed. With no work outstanding it returns at once and the loop turns
            // until the deadline.
            io_.run_one_until(deadline);
        }
        return true;
    }

    // Runs whatever is ready to run, so that events that would follow show up.
    void settle() {
        io_.restart();
        // poll runs ready handlers without waiting, and the loop goes on until a pass finds none,
        // which picks up handlers that earlier ones posted. Timers not yet due and answers still
        // on their way are not waited for.
        while (io_.poll() > 0) {
        }
    }

    // One receive, run to its end.
    MessagePipe::Received receiveOne(MessagePipe& pipe) {
        // Shared with the handler, which outlives this call if the receive never ends.
        auto received = std::make_shared<std::optional<MessagePipe::Received>>();
        pipe.receive([received](MessagePipe::Received r) { *received = std::move(r); });
        EXPECT_TRUE(runUntil([&] { return received->has_value(); }));
        // After a time-out, already recorded as a failure above, a closed error takes the result's
        // place so that the caller can go on comparing.
        return received->value_or(MessagePipe::Received{TransportError(Kind::closed), {}});
    }

    // Contexts before the work queue: pipes that handlers hold may end with it.
    asio::ssl::context systemTls_ = makeSystemTlsContext();
    asio::ssl::context trustingTls_{asio::ssl::context::tls_client};
    asio::ssl::context serverTls_{asio::ssl::context::tls_server};
    // Declared before io_ as well, so the list that the start handler writes to outlives the
    // queue.
    std::vector<TransportEvent> events_;
    asio::io_context io_;
};

TEST_F(WebSocketPipeTest, UpgradeRequestCarriesTheTargetAndTheTokenOnlyWhenGiven) {
    struct Case {
        std::optional<std::string> token;
        std::string target;      // as written after the authority
        std::string sentTarget;  // as requested
    };
    // The first case checks that the query goes out as written: %20 must neither be decoded nor
    // become %2520. The second has no path at all, for which "/" must be requested.
    for (const Case& c : {Case{"secret", "/relay/v1?host=ab%20c", "/relay/v1?host=ab%20c"},
                          Case{std::nullopt, "", "/"}}) {
        SCOPED_TRACE(c.sentTarget);
        events_.clear();
        WebSocketTestServer server;
        server.serve(test::readUntilClosed);
        auto pipe = connect(urlOf(server, c.target), c.token);
        const websocket::request_type request = server.request();
        EXPECT_EQ(request.target(), c.sentTarget);
        // The port belongs in the Host field because it is not the default one of the scheme.
        EXPECT_EQ(request[beast::http::field::host], "127.0.0.1:" + std::to_string(server.port()));
        // Counted rather than looked up, because a missing field reads as an empty value and would
        // look the same as an empty header.
        EXPECT_EQ(request.count(beast::http::field::authorization), c.token ? 1u : 0u);
        if (c.token) {
            EXPECT_EQ(request[beast::http::field::authorization], "Bearer " + *c.token);
        }
        // The client must offer neither extensions, such as compression, nor a subprotocol.
        EXPECT_EQ(request.count(beast::http::field::sec_websocket_extensions), 0u);
        EXPECT_EQ(request.count(beast::http::field::sec_websocket_protocol), 0u);
        pipe->close();
        settle();
    }
}

TEST_F(WebSocketPipeTest, DeliversTextAndBinaryAsBytesAndSkipsPings) {
    WebSocketTestServer server;
    server.serve([](Stream& ws) -> asio::awaitable<void> {
        co_await test::sendMessage(ws, "{}", false);
        co_await test::sendMessage(ws, "", true);
        co_await test::sendPing(ws);
        co_await test::sendMessage(ws, "after", true);
        co_await test::readUntilClosed(ws);
    });
    auto pipe = connect(urlOf(server));

    // A ping that surfaced as a message would take the place of "after" in the third round. The
    // first message is "{}" as its two bytes; the second is empty and still a message, not an
    // error.
    for (const Bytes& expected : {Bytes{0x7B, 0x7D}, Bytes{}, toBytes("after")}) {
        const MessagePipe::Received received = receiveOne(*pipe);
        EXPECT_EQ(received.error, std::nullopt);
        EXPECT_EQ(received.message, expected);
    }
}

TEST_F(WebSocketPipeTest, CloseCodeSaysWhyTheReceiveAndThePipeFailed) {
    struct Case {
        std::uint16_t code;
        Kind kind;
    };
    // 4401, 4404, 4408 and 4429 each have a kind of their own. The normal close 1000 and the
    // otherwise unmapped 4000 both end as closed.
    for (const Case& c : {Case{4401, Kind::unauthorized}, Case{4404, Kind::hostOffline},
                          Case{4408, Kind::relayTimeout}, Case{4429, Kind::rateLimited},
                          Case{1000, Kind::closed}, Case{4000, Kind::closed}}) {
        SCOPED_TRACE(c.code);
        events_.clear();
        WebSocketTestServer server;
        server.serve([code = c.code](Stream& ws) { return test::closeWith(ws, code); });
        auto pipe = connect(urlOf(server));

        // The receive is what reads the server's close, so it learns the kind first hand; the
        // event list below must carry the same kind.
        EXPECT_EQ(receiveOne(*pipe).error, TransportError(c.kind));
        // Closing a pipe that has already failed must not add a closed failure on top: the list
        // stays at ready and one failed.
        pipe->close();
        settle();
        EXPECT_EQ(events_, (std::vector{TransportEvent::ready(),
                                        TransportEvent::failed(TransportError(c.kind))}));
    }
}

TEST_F(WebSocketPipeTest, MessageOverOneMebibyteFailsTheReceive) {
    WebSocketTestServer server;
    server.serve([](Stream& ws) -> asio::awaitable<void> {
        // One byte over kMaxMessage, the smallest message that has to be refused.
        co_await test::sendMessage(ws, std::string(WebSocketPipe::kMaxMessage + 1, 'x'), false);
        co_await test::readUntilClosed(ws);
    });
    auto pipe = connect(urlOf(server));

    const MessagePipe::Received received = receiveOne(*pipe);
    ASSERT_TRUE(received.error.has_value());
    EXPECT_THAT(received.error->systemDescription(), HasSubstr("limit"));
    settle();
    // Compared with the received error itself, so the event and the receive must tell the same
    // story. No close() is called: the oversized message alone ends the pipe.
    EXPECT_EQ(events_,
              (std::vector{TransportEvent::ready(), TransportEvent::failed(*received.error)}));
}

TEST_F(WebSocketPipeTest, PingToAnAnsweringPeerCompletesTrueOnce) {
    WebSocketTestServer server;
    server.serve(test::readUntilClosed);
    auto pipe = connect(urlOf(server));
    pipe->receive([](MessagePipe::Received) {});  // pongs are read by a pending receive

    std::vector<bool> answers;
    pipe->ping(5s, [&](bool answered) { answers.push_back(answered); });
    // The queue has not run since ping was called, so an answer here would have come from inside
    // the call.
    EXPECT_TRUE(answers.empty());
    ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
    // Closing after the answer and then draining the queue would bring out a second completion,
    // such as a false given at shutdown.
    pipe->close();
    settle();
    EXPECT_EQ(answers, std::vector{true});
}

TEST_F(WebSocketPipeTest, PingToASilentPeerTimesOutAndItsLatePongChangesNothing) {
    WebSocketTestServer server;
    server.serve([&server](Stream& ws) -> asio::awaitable<void> {
        co_await server.passGate();  // reads nothing, so answers no ping, until then
        co_await test::echo(ws);
    });
    auto pipe = connect(urlOf(server));
    std::optional<MessagePipe::Received> received;
    pipe->receive([&](MessagePipe::Received r) { received = std::move(r); });

    std::vector<bool> answers;
    // The gate is still shut, so the 50 ms run out and the answer has to be false. The receive
    // stays pending and the connection stays usable for what follows.
    pipe->ping(50ms, [&](bool answered) { answers.push_back(answered); });
    ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
    EXPECT_EQ(answers, std::vector{false});

    // The echo comes back after the pong, which the server sends first.
    server.openGate();
    pipe->send(toBytes("after"), [](std::optional<TransportError>) {});
    ASSERT_TRUE(runUntil([&] { return received.has_value(); }));
    EXPECT_EQ(received->message, toBytes("after"));
    settle();
    // The pong came in ahead of the echo and has been read by now. A second entry would mean that
    // it was credited to the ping already given up.
    EXPECT_EQ(answers, std::vector{false});
}

TEST_F(WebSocketPipeTest, PingThatCannotBeSentCompletesFalseAtOnce) {
    WebSocketTestServer server;
    server.serve(test::readUntilClosed);
    auto pipe = connect(urlOf(server));
    pipe->close();

    std::vector<bool> answers;
    // With a limit of an hour, an answer that waited for the time-out could not arrive within the
    // 5 s of runUntil.
    pipe->ping(1h, [&](bool answered) { answers.push_back(answered); });
    EXPECT_TRUE(answers.empty());  // never inside the call
    ASSERT_TRUE(runUntil([&] { return !answers.empty(); }));
    settle();
    EXPECT_EQ(answers, std::vector{false});
}

TEST_F(WebSocketPipeTest, OverlappingSendsArriveInCallOrder) {
    WebSocketTestServer server;
    server.serve(test::echo);
    auto pipe = connect(urlOf(server));

    std::vector<Bytes> messages;
    // Tiny messages follow large ones, so that a short one could overtake a long one still being
    // written. Each is filled with its own index, 0 in the 70'000 bytes and 1 in the single byte,
    // so that a swap or a mix of contents shows.
    for (std::size_t size : {70'000u, 1u, 0u, 300'000u, 5u}) {
        messages.push_back(Bytes(size, static_cast<std::uint8_t>(messages.size())));
    }
    std::vector<std::size_t> completed;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        // Sent without waiting for the send before; the index is copied because `i` moves on
        // before the completion runs.
        pipe->send(messages[i], [&completed, i](std::optional<TransportError> error) {
            EXPECT_EQ(error, std::nullopt);
            completed.push_back(i);
        });
    }
    for (const Bytes& expected : messages) {
        EXPECT_EQ(receiveOne(*pipe).message, expected);
    }
    // Completions must come in call order too, and once for each send.
    EXPECT_EQ(completed, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
}

TEST_F(WebSocketPipeTest, CloseEndsQueuedSendsAndThePendingReceiveOnceEach) {
    WebSocketTestServer server;
    server.serve(test::readUntilClosed);
    auto pipe = connect(urlOf(server));

    std::vector<MessagePipe::Received> received;
    pipe->receive([&](MessagePipe::Received r) { received.push_back(std::move(r)); });
    // Many write steps each, so none can be done by the time of close().
    std::vector<std::vector<std::optional<TransportError>>> completions(3);
    // The handlers keep references to elements of `completions`, which is created at its full size
    // of three and does not grow, so they stay valid.
    for (auto& calls : completions) {
        pipe->send(Bytes(WebSocketPipe::kMaxMessage, 0xAB),
                   [&calls](std::optional<TransportError> error) { calls.push_back(error); });
    }
    pipe->close();
    // A repeated close must change nothing: no second failed event and no send completed again.
    pipe->close();
    ASSERT_TRUE(runUntil([&] { return events_.size() == 2 && !received.empty(); }));
    // The wait above ends at the first sign of the close; this lets surplus completions arrive
    // before the lists are compared.
    settle();

    const TransportError closed(Kind::closed);
    for (const auto& calls : completions) {
        // One entry for each send: dropped without a call it would be empty, completed twice it
        // would hold two.
        EXPECT_EQ(calls, std::vector<std::optional<TransportError>>{closed});
    }
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].error, closed);
    EXPECT_EQ(events_, (std::vector{TransportEvent::ready(), TransportEvent::failed(closed)}));
}

TEST_F(WebSocketPipeTest, SendAndReceiveBeforeReadyFailWithoutRunningInsideTheCall) {
    // This pipe is never started, so the address is not contacted.
    auto pipe = makePipe("ws://127.0.0.1:9/");
    int calls = 0;
    pipe->send(toBytes("early"), [&](std::optional<TransportError> error) {
        EXPECT_TRUE(error.has_value());
        ++calls;
    });
    pipe->receive([&](MessagePipe::Received received) {
        EXPECT_TRUE(received.error.has_value());
        ++calls;
    });
    // Zero here and two after settle: both failures go through the queue, so a caller may still be
    // in the middle of its own work when it sends or receives.
    EXPECT_EQ(calls, 0);
    settle();
    EXPECT_EQ(calls, 2);
}

TEST_F(WebSocketPipeTest, UntrustedOrMismatchedCertificateFailsAndATrustedOneCarriesMessages) {
    WebSocketTestServer server(serverTls_);
    server.serve(test::echo);
    const std::string port = std::to_string(server.port());

    struct Case {
        std::string host;
        asio::ssl::context* tls;
        bool ready;
    };
    // The first case has the right name but an issuer the system does not know, the second a known
    // issuer but the wrong name. In the third both hold.
    for (const Case& c : {Case{"localhost", &systemTls_, false},
                          Case{"127.0.0.1", &trustingTls_, false},  // the name is not in it
                          Case{"localhost", &trustingTls_, true}}) {
        SCOPED_TRACE(c.host + (c.ready ? " trusted" : ""));
        events_.clear();
        auto pipe = makePipe("wss://" + c.host + ":" + port + "/", "t", c.tls);
        start(*pipe);
        ASSERT_TRUE(runUntil([&] { return !events_.empty(); }));
        if (!c.ready) {
            ASSERT_EQ(events_.front().kind, TransportEvent::Kind::failed);
            // OpenSSL's own words for a refused certificate, so a connection that failed for some
            // other reason does not pass for one of these.
            EXPECT_THAT(events_.front().error->systemDescription(),
                        HasSubstr("certificate verify failed"));
            continue;
        }
        ASSERT_EQ(events_, std::vector{TransportEvent::ready()});
        pipe->send(toBytes("over TLS"), [](std::optional<TransportError>) {});
        EXPECT_EQ(receiveOne(*pipe).message, toBytes("over TLS"));
        pipe->close();
    }
}

TEST_F(WebSocketPipeTest, UnresolvableHostWaitsAndRetriesUntilClosed) {
    auto pipe = makePipe("ws://nonexistent.invalid/");
    start(*pipe);
    // The name is in the reserved domain .invalid, so the look-up fails. That is reported as
    // waiting rather than failed, and a second report shows that it was tried again.
    ASSERT_TRUE(runUntil([&] { return events_.size() >= 2; }));
    for (const TransportEvent& event : events_) {
        EXPECT_EQ(event.kind, TransportEvent::Kind::waiting);
        EXPECT_FALSE(event.reason.empty());
    }
    pipe->close();
    // Counted after close(), so the failure must still be to come: reported inside the call it
    // would be included here, and the wait below would time out.
    const std::size_t waited = events_.size();
    ASSERT_TRUE(runUntil([&] { return events_.size() > waited; }));
    settle();
    // Exactly one more event: the retries must not report waiting again once the pipe is closed.
    ASSERT_EQ(events_.size(), waited + 1);
    EXPECT_EQ(events_.back(), TransportEvent::failed(TransportError(Kind::closed)));
}

TEST_F(WebSocketPipeTest, ConnectionErrorsFailWithTheirDescription) {
    tcp::socket bound(io_);  // holds a port where nobody listens
    bound.open(tcp::v4());
    // Port 0 lets the system choose a free one. Bound but not listening, the socket keeps the port
    // taken while connections to it are refused.
    bound.bind({asio::ip::make_address_v4("127.0.0.1"), 0});
    // The system completes the TCP connection for a listening socket by itself, so here the pipe
    // connects and its upgrade request then goes unanswered.
    tcp::acceptor mute(io_, {asio::ip::make_address_v4("127.0.0.1"), 0});  // never answers

    struct Case {
        unsigned short port;
        std::string description;
    };
    for (const Case& c : {Case{bound.local_endpoint().port(), "Connection refused"},
                          Case{mute.local_endpoint().port(), "timeout"}}) {
        SCOPED_TRACE(c.description);
        events_.clear();
        // The mute case has to sit out the limit, so it gets 100 ms; the 5 s of kTestTiming would
        // be as long as runUntil waits.
        auto pipe = makePipe("ws://127.0.0.1:" + std::to_string(c.port) + "/", std::nullopt,
                             nullptr, {.connectTimeout = 100ms});
        start(*pipe);
        ASSERT_TRUE(runUntil([&] { return !events_.empty(); }));
        pipe->close();
        settle();
        ASSERT_EQ(events_.size(), 1u);
        // Refusal and time-out are final, unlike the name that cannot be resolved, which is
        // retried.
        ASSERT_EQ(events_[0].kind, TransportEvent::Kind::failed);
        EXPECT_EQ(events_[0].error->kind(), Kind::failed);
        EXPECT_THAT(events_[0].error->systemDescription(), HasSubstr(c.description));
    }
}

TEST_F(WebSocketPipeTest, UnusableUrlFailsAtStart) {
    // In order: no scheme, no host, a port above 65535, a port that is not a number, and a scheme
    // other than ws and wss.
    for (const char* url : {"relay.example.org", "ws://", "ws://host:99999/", "ws://host:x/",
                            "https://nonexistent.invalid/"}) {
        SCOPED_TRACE(url);
        events_.clear();
        auto pipe = makePipe(url);
        start(*pipe);
        // Even a URL that can be rejected at a glance is reported through the queue and not from
        // inside start(). settle() is then enough, as no network is involved.
        EXPECT_TRUE(events_.empty());
        settle();
        ASSERT_EQ(events_.size(), 1u);
        EXPECT_EQ(events_[0].kind, TransportEvent::Kind::failed);
    }
}

}  // namespace
}  // namespace kelomar
