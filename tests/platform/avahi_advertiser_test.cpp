// SPDX-License-Identifier: Apache-2.0
#include "platform/avahi_advertiser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/computer_name.h"
#include "support/agent/agent_harness.h"
#include "support/environment/scoped_environment.h"
#include "support/programs/avahi_daemon.h"
#include "support/programs/child_process.h"

namespace kelomar {
namespace {

using Event = ServiceAdvertiser::Event;
using Clock = std::chrono::steady_clock;

// Checks AvahiAdvertiser from two sides: the events it gives its handler, gathered in an EventLog,
// and what avahi-browse finds, parsed into Service values. Both lag behind the call, so waitFor
// and browseUntil wait for the expected state within kLimit and then return what there is, leaving
// the verdict and a readable difference to the assertion. The fixture supplies a running daemon;
// the other tests start it late, restart it or point at a missing bus. Two tests put the
// advertiser inside an Agent and follow its LAN state as well.
constexpr auto kLimit = std::chrono::seconds(30);

// The events an advertiser reports, from whichever thread.
class EventLog {
  public:
    // The returned handler refers to this log, so the log must outlive the advertiser. The tests
    // see to it by declaring the log first or taking the fixture's.
    ServiceAdvertiser::Handler handler() {
        return [this](Event event) {
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        };
    }

    // Waits until `count` events have arrived; all of them so far.
    std::vector<Event> waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        // Running out of time is not marked in the result, and more than `count` events also end
        // the wait. Callers compare the whole list, so missing and surplus events both show.
        changed_.wait_until(lock, Clock::now() + kLimit, [&] { return events_.size() >= count; });
        return events_;
    }

    // Does not wait, for checks that nothing has been reported, or nothing more.
    std::vector<Event> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
};

// Equality covers all three fields, so a service with a stale port or host id does not pass for
// the expected one.
struct Service {
    std::string name;
    int port = 0;
    std::string txt;

    friend bool operator==(const Service&, const Service&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Service& service) {
        return out << service.name << ":" << service.port << " " << service.txt;
    }
};

// avahi-browse writes a name's dots, spaces and the like as \DDD (decimal).
std::string unescape(const std::string& label) {
    std::string plain;
    for (std::size_t i = 0; i < label.size(); ++i) {
        // The digits are the byte's value: \032 becomes a space and \046 a dot. The bound makes
        // sure that three characters follow the backslash; i moves past them, and the loop's own
        // step does the rest.
        if (label[i] == '\\' && i + 3 < label.size() &&
            std::isdigit(static_cast<unsigned char>(label[i + 1]))) {
            plain += static_cast<char>(std::stoi(label.substr(i + 1, 3)));
            i += 3;
        } else if (label[i] == '\\' && i + 1 < label.size()) {
            // Any other escaped character stands for itself. A backslash at the very end has
            // nothing to escape and is kept by the branch below.
            plain += label[++i];
        } else {
            plain += label[i];
        }
    }
    return plain;
}

// The resolved _kelomar._tcp services, as a client on the network sees them.
std::vector<Service> browse() {
    // --terminate makes the program end once it has listed what there is instead of staying to
    // watch; --resolve adds the host, port and txt that the fields below are taken from.
    test::ProgramResult result = test::runProgram(
        {"avahi-browse", "--resolve", "--parsable", "--terminate", "_kelomar._tcp"}, kLimit);
    std::vector<Service> services;
    std::istringstream lines(result.output);
    std::string line;
    // =;interface;protocol;name;type;domain;host;address;port;txt
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        for (std::string field; std::getline(parts, field, ';');) {
            fields.push_back(field);
        }
        // "=" marks a resolved service; other lines announce one without its port. A line with an
        // empty txt gives nine fields, as getline finds none after the last semicolon, and is
        // skipped. Entries are not merged, so a service resolved over two interfaces would count
        // twice.
        if (fields.size() == 10 && fields[0] == "=") {
            services.push_back({unescape(fields[3]), std::stoi(fields[8]), fields[9]});
        }
    }
    // The order of the output is not fixed while vectors compare in order, so expected lists have
    // to be written by rising port.
    std::sort(services.begin(), services.end(),
              [](const Service& a, const Service& b) { return a.port < b.port; });
    return services;
}

// Browses until `expected` is what is found; what was found last.
std::vector<Service> browseUntil(const std::vector<Service>& expected) {
    const auto deadline = Clock::now() + kLimit;
    std::vector<Service> found = browse();
    // An early look can still show the state before the change, so it is repeated. The last result
    // is returned even when it does not match, and the assertion can then print it.
    while (found != expected && Clock::now() < deadline) {
        found = browse();
    }
    return found;
}

// As avahi-browse prints a txt entry, with the double quotes as part of the text.
std::string txt(const std::string& hostId) {
    return "\"id=" + hostId + "\"";
}

class AvahiAdvertiserTest : public testing::Test {
  protected:
    void SetUp() override {
        // Skipping in SetUp keeps the test's body from running without a daemon.
        if (!avahi_.start()) {
            GTEST_SKIP() << avahi_.failure();
        }
    }

    test::AvahiDaemon avahi_;
    EventLog log_;
};

TEST_F(AvahiAdvertiserTest, RegistersThePortAndHostId) {
    AvahiAdvertiser advertiser;
    advertiser.advertise(45001, "host-x", log_.handler());

    EXPECT_EQ(log_.waitFor(1), std::vector{Event::registered});
    EXPECT_EQ(browseUntil({{computerName(), 45001, txt("host-x")}}),
              (std::vector<Service>{{computerName(), 45001, txt("host-x")}}));
}

TEST_F(AvahiAdvertiserTest, AdvertisingAgainReplacesTheService) {
    AvahiAdvertiser advertiser;
    advertiser.advertise(45001, "host-x", log_.handler());
    ASSERT_EQ(log_.waitFor(1), std::vector{Event::registered});
    // The first service has to be seen before it is replaced; otherwise its absence later could
    // merely mean that it had not shown up yet.
    ASSERT_EQ(browseUntil({{computerName(), 45001, txt("host-x")}}).size(), 1u);

    advertiser.advertise(45002, "host-y", log_.handler());

    // Replacing reports a second registered with no withdrawn in between, since it is the caller
    // who asked for the change.
    EXPECT_EQ(log_.waitFor(2), (std::vector{Event::registered, Event::registered}));
    EXPECT_EQ(browseUntil({{computerName(), 45002, txt("host-y")}}),
              (std::vector<Service>{{computerName(), 45002, txt("host-y")}}));
}

TEST_F(AvahiAdvertiserTest, SecondServiceOfTheSameNameIsRenamed) {
    EventLog secondLog;
    AvahiAdvertiser first;
    AvahiAdvertiser second;
    first.advertise(45001, "host-x", log_.handler());
    // Waiting here settles who comes first: the earlier service keeps the plain name and the later
    // one has to give way.
    ASSERT_EQ(log_.waitFor(1), std::vector{Event::registered});
    second.advertise(45002, "host-y", secondLog.handler());
    ASSERT_EQ(secondLog.waitFor(1), std::vector{Event::registered});

    // Avahi's way out of a name clash is to number the newcomer.
    const std::string renamed = computerName() + " #2";
    EXPECT_EQ(
        browseUntil({{computerName(), 45001, txt("host-x")}, {renamed, 45002, txt("host-y")}}),
        (std::vector<Service>{{computerName(), 45001, txt("host-x")},
                              {renamed, 45002, txt("host-y")}}));
}

TEST_F(AvahiAdvertiserTest, AHostNameChangeWithdrawsTheServiceUntilItIsRegisteredAgain) {
    AvahiAdvertiser advertiser;
    advertiser.advertise(45001, "host-x", log_.handler());
    ASSERT_EQ(log_.waitFor(1), std::vector{Event::registered});

    ASSERT_EQ(test::runProgram({"avahi-set-host-name", "kelomar-renamed"}, kLimit).exitCode, 0);

    // The log is cumulative, so the count of 3 includes the registration from before the host name
    // changed. The last two events come without a new call to advertise.
    EXPECT_EQ(log_.waitFor(3),
              (std::vector{Event::registered, Event::withdrawn, Event::registered}));
    EXPECT_EQ(browseUntil({{computerName(), 45001, txt("host-x")}}).size(), 1u);
}

TEST_F(AvahiAdvertiserTest, DestructionWithdrawsAndSilencesTheHandler) {
    auto advertiser = std::make_unique<AvahiAdvertiser>();
    advertiser->advertise(45001, "host-x", log_.handler());
    ASSERT_EQ(log_.waitFor(1), std::vector{Event::registered});
    ASSERT_EQ(browseUntil({{computerName(), 45001, txt("host-x")}}).size(), 1u);

    advertiser.reset();

    EXPECT_EQ(browseUntil({}), std::vector<Service>{});
    // The log is still alive and would have taken another event. One entry, read after the service
    // has left the network, shows that destruction is not reported as withdrawn.
    EXPECT_EQ(log_.events(), std::vector{Event::registered});
}

TEST(AvahiAdvertiserWithoutDaemonTest, RegistersOnceTheDaemonStartsAndAgainAfterItRestarts) {
    test::AvahiDaemon avahi;  // the bus only, for now
    if (!avahi.failure().empty()) {
        GTEST_SKIP() << avahi.failure();
    }
    EventLog log;
    AvahiAdvertiser advertiser;
    advertiser.advertise(45001, "host-x", log.handler());
    // A missing daemon is no failure: nothing is reported and the advertiser keeps waiting. A
    // missing bus, by contrast, gives failed in the next test.
    EXPECT_EQ(log.events(), std::vector<Event>{});

    if (!avahi.start()) {
        GTEST_SKIP() << avahi.failure();
    }
    ASSERT_EQ(log.waitFor(1), std::vector{Event::registered});

    avahi.stop();
    // The advertiser lives through the restart and has to register again by itself; advertise is
    // called just once in this test.
    ASSERT_TRUE(avahi.start()) << avahi.failure();
    EXPECT_EQ(log.waitFor(3),
              (std::vector{Event::registered, Event::withdrawn, Event::registered}));
    EXPECT_EQ(browseUntil({{computerName(), 45001, txt("host-x")}}),
              (std::vector<Service>{{computerName(), 45001, txt("host-x")}}));
}

TEST(AvahiAdvertiserWithoutBusTest, Fails) {
    // Declared before the advertiser, so the address is in place when it looks for the bus and
    // stays so until it is destroyed.
    test::ScopedEnvironment bus("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/kelomar-bus");
    EventLog log;
    AvahiAdvertiser advertiser;
    advertiser.advertise(45001, "host-x", log.handler());
    EXPECT_EQ(log.waitFor(1), std::vector{Event::failed});
}

TEST(AvahiAdvertiserFactoryTest, MakesTheAvahiAdvertiser) {
    EXPECT_NE(dynamic_cast<AvahiAdvertiser*>(makeAvahiAdvertiser().get()), nullptr);
}

TEST_F(AvahiAdvertiserTest, AgentIsFoundByItsHostIdAndByTheNewOneAfterUnpairing) {
    test::AgentHarness harness(test::fastTiming(), makeAvahiAdvertiser());
    harness.onMain([](Agent& agent) { agent.start(); });
    // Port and host id are read in one call on the agent's main thread, so that they belong
    // together. It is called afresh after unpairing, since the identity changes.
    auto advertised = [&] {
        return harness.onMain([](Agent& agent) {
            return Service{computerName(), *agent.lanPort(), txt(agent.identity()->hostId())};
        });
    };
    const Service before = advertised();
    EXPECT_EQ(browseUntil({before}), std::vector<Service>{before});
    EXPECT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::visible; }));

    harness.onMain([](Agent& agent) { agent.unpairAll(); });
    const Service after = advertised();
    // Without a new host id the browse below would be satisfied by the service from before the
    // unpairing.
    EXPECT_NE(after.txt, before.txt);
    EXPECT_EQ(browseUntil({after}), std::vector<Service>{after});
    EXPECT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::visible; }));
}

TEST(AvahiAdvertiserWithoutDaemonTest, AgentIsVisibleAgainOnceTheDaemonHasRestarted) {
    test::AvahiDaemon avahi;
    if (!avahi.start()) {
        GTEST_SKIP() << avahi.failure();
    }
    test::AgentHarness harness(test::fastTiming(), makeAvahiAdvertiser());
    harness.onMain([](Agent& agent) { agent.start(); });
    ASSERT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::visible; }));
    // Taken before the daemon stops, so the comparison at the end demands the same port and host
    // id after the restart.
    const Service service = harness.onMain([](Agent& agent) {
        return Service{computerName(), *agent.lanPort(), txt(agent.identity()->hostId())};
    });

    avahi.stop();
    // The loss has to be seen first; otherwise the wait for visible below could be met by the
    // state from before the stop.
    EXPECT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() != LANState::visible; }));
    ASSERT_TRUE(avahi.start()) << avahi.failure();
    EXPECT_TRUE(
        harness.waitFor([](Agent& agent) { return agent.lanState() == LANState::visible; }));
    // Advertised again, with the port it kept.
    EXPECT_EQ(browseUntil({service}), std::vector<Service>{service});
}

}  // namespace
}  // namespace kelomar
