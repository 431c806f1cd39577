// SPDX-License-Identifier: Apache-2.0
// The client's dials on loopback: which service found by DNS-SD it takes,
// and when the LAN gives way to the relay.
#include "client/dial.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "support/environment/scoped_environment.h"

namespace kelomar::client {
namespace {

using namespace std::chrono_literals;

// Dials real sockets on loopback and judges each dial by what it reports and by which listener got
// a connection. Most discovery cases get their services from a ListedBrowser, which a dial
// receives as the factory made by listing(); one uses the Avahi browser instead. The dials work on
// the fixture's io_context, which moves only while run() pumps it. Once run() has returned,
// dialled() looks for a connection left waiting at a listener.
constexpr const char* kWanted = "0123456789abcdef0123456789abcdef";
constexpr const char* kOther = "fedcba9876543210fedcba9876543210";

// Finds the given services at once, or cannot browse at all.
class ListedBrowser : public ServiceBrowser {
  public:
    ListedBrowser(std::vector<FoundService> services, bool available)
        : services_(std::move(services)), available_(available) {}

    // Calls the handler from inside browse(), before it returns, so a dial may have all its
    // services by then. On false the handler has not been called.
    bool browse(Handler found) override {
        if (!available_) {
            return false;
        }
        for (const FoundService& service : services_) {
            found(service);
        }
        return true;
    }

  private:
    std::vector<FoundService> services_;
    bool available_;
};

// The lambda holds its own copy of the list, so the factory outlives the arguments, and each call
// makes a browser with a fresh copy.
MakeBrowser listing(std::vector<FoundService> services, bool available = true) {
    return [services, available] { return std::make_unique<ListedBrowser>(services, available); };
}

class DialTest : public ::testing::Test {
  protected:
    // A port on loopback where nothing listens: a connection there is refused.
    std::uint16_t deadPort() {
        // Port 0 lets the system pick a free port. The acceptor closes on return, which leaves the
        // number known but nobody listening on it.
        tcp::acceptor probe(context_, {asio::ip::address_v4::loopback(), 0});
        return probe.local_endpoint().port();
    }

    std::uint16_t port(const tcp::acceptor& listener) { return listener.local_endpoint().port(); }

    // Whether a connection waits to be accepted by `listener`.
    bool dialled(tcp::acceptor& listener) {
        // Without this, accept() would block for good when no connection is waiting. The system
        // completes connections to a listening socket by itself, so one can be waiting although
        // nothing accepted it during the dial.
        listener.non_blocking(true);
        boost::system::error_code error;
        tcp::socket accepted = listener.accept(error);
        return !error;
    }

    // Runs `dial` until it reports, ten seconds at most.
    std::optional<std::variant<DialledPipe, TransportError>> run(const Dial& dial) {
        context_.restart();  // it stops whenever it runs out of work
        std::optional<std::variant<DialledPipe, TransportError>> result;
        // A dial may report inside this call; the loop below is then skipped.
        dial(context_.get_executor(), [&](auto reported) { result = std::move(reported); });
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!result && std::chrono::steady_clock::now() < deadline) {
            // Waits 100 ms at most, so the deadline is checked even while no handler is ready. A
            // dial that does not report in time leaves the result empty.
            context_.run_one_for(100ms);
        }
        return result;
    }

    // Declared before the acceptors because they are built on it and must be destroyed first.
    asio::io_context context_;
    tcp::acceptor wanted_{context_, {asio::ip::address_v4::loopback(), 0}};
    tcp::acceptor other_{context_, {asio::ip::address_v4::loopback(), 0}};
};

TEST_F(DialTest, DiscoveryTakesTheServiceWithTheLinksHostId) {
    // The wanted service comes last, behind two that lead to other_, so a dial that took the first
    // one found would connect to the wrong listener.
    const Dial dial = discoveredLanDial(listing({{kOther, "127.0.0.1", 0, port(other_)},
                                                 {"", "127.0.0.1", 0, port(other_)},
                                                 {kWanted, "127.0.0.1", 0, port(wanted_)}}),
                                        kWanted, 5s);
    const auto result = run(dial);

    ASSERT_TRUE(result && std::holds_alternative<DialledPipe>(*result));
    EXPECT_EQ(std::get<DialledPipe>(*result).route, Route::lan);
    EXPECT_TRUE(dialled(wanted_));
    EXPECT_FALSE(dialled(other_));
}

TEST_F(DialTest, DiscoveryTriesTheComputersNextAddressWhenOneDoesNotAnswer) {
    // Both addresses carry the wanted host id. The first refuses the connection, which must not
    // end the search.
    const Dial dial = discoveredLanDial(
        listing({{kWanted, "127.0.0.1", 0, deadPort()}, {kWanted, "127.0.0.1", 0, port(wanted_)}}),
        kWanted, 5s);
    const auto result = run(dial);

    ASSERT_TRUE(result && std::holds_alternative<DialledPipe>(*result));
    EXPECT_TRUE(dialled(wanted_));
}

TEST_F(DialTest, ComputerNotFoundOnTheLAN) {
    struct Case {
        const char* what;
        std::vector<FoundService> services;
        bool browsing;
        std::chrono::milliseconds limit;
    };
    // No DNS-SD at all must not wait out its limit, an hour here.
    const std::vector<Case> cases = {
        {"nothing found", {}, true, 50ms},
        {"only another computer", {{kOther, "127.0.0.1", 0, port(other_)}}, true, 50ms},
        {"the computer does not answer", {{kWanted, "127.0.0.1", 0, deadPort()}}, true, 50ms},
        {"an address that is none", {{kWanted, "127.0.0.one", 0, port(wanted_)}}, true, 50ms},
        {"no DNS-SD", {{kWanted, "127.0.0.1", 0, port(wanted_)}}, false, 1h},
    };
    // Every case must end in the same error, whether the limit ran out, the address was refused or
    // could not be used, or browsing failed.
    for (const Case& c : cases) {
        const auto result =
            run(discoveredLanDial(listing(c.services, c.browsing), kWanted, c.limit));
        ASSERT_TRUE(result) << c.what;
        const auto* error = std::get_if<TransportError>(&*result);
        ASSERT_NE(error, nullptr) << c.what;
        EXPECT_EQ(*error, TransportError(TransportError::Kind::notFoundOnLAN)) << c.what;
    }
    // One check after the loop is enough: the listener stays open throughout, so a connection made
    // in any case would still be waiting here.
    EXPECT_FALSE(dialled(wanted_));
}

TEST_F(DialTest, DiscoveryWithoutAvahiIsNotFoundAtOnce) {
    // No socket exists at this path, so the system bus cannot be reached.
    test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelomar-bus");
    // The limit is an hour but run() gives up after ten seconds, so a dial that waited for its
    // limit would leave no result.
    const auto result = run(discoveredLanDial(makeAvahiBrowser, kWanted, 1h));

    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<TransportError>(*result),
              TransportError(TransportError::Kind::notFoundOnLAN));
}

TEST_F(DialTest, LanThenRelayTakesTheRelayOnlyWhenTheLANHasNoPipe) {
    struct Case {
        bool lanAnswers;
        Route route;
        int relayDials;
    };
    for (const Case& c : {Case{true, Route::lan, 0}, Case{false, Route::relay, 1}}) {
        int relayDials = 0;
        // Stands in for the relay and counts its calls. It reports through post(), so the answer
        // comes from the context and not from within the call; the null pipe is enough because
        // only the route is read.
        const Dial relay = [&relayDials](auto executor, auto done) {
            ++relayDials;
            asio::post(executor, [done] { done(DialledPipe{nullptr, Route::relay}); });
        };
        // With a dead port the LAN dial is refused, so the relay must be dialled exactly once;
        // with wanted_ it must not be dialled at all.
        const std::uint16_t lanPort = c.lanAnswers ? port(wanted_) : deadPort();
        const auto result =
            run(lanThenRelay(lanDial("127.0.0.1", std::to_string(lanPort), 5s), relay));

        ASSERT_TRUE(result && std::holds_alternative<DialledPipe>(*result));
        EXPECT_EQ(std::get<DialledPipe>(*result).route, c.route);
        EXPECT_EQ(relayDials, c.relayDials);
    }
}

}  // namespace
}  // namespace kelomar::client
