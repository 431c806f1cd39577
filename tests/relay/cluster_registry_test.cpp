// SPDX-License-Identifier: Apache-2.0
// The registry against Redis as the test answers for it, late or never:
// an answer about an older registration never closes a newer connection,
// the first of an answer and the time-out is the one used, and registrations
// go in batches. No process is started.
#include "cluster/cluster_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kelomar::relay {
namespace {

using Renewal = RegistryScripts::Renewal;
using Holder = RegistryScripts::Holder;

// Redis as a test plays it: every call is kept, with its answer for the test
// to give, and told in `calls` in the order made.
class FakeScripts final : public RegistryScripts {
  public:
    template <typename Answer>
    struct Call {
        std::vector<std::string> hostIds;
        std::function<void(Answer)> answer;
    };

    void start(Events given) override { events = std::move(given); }
    bool up() const override { return reachable; }
    void fail(const std::string&) override { reachable = false; }
    bool worked() override { return false; }
    void stop() override { stopped = true; }
    void close() override { closed = true; }

    void registerHost(const std::string& hostId, std::function<void(bool)> done) override {
        calls.push_back("register " + hostId);
        registrations.push_back({{hostId}, std::move(done)});
    }
    void renew(const std::vector<std::string>& hostIds,
               std::function<void(std::optional<Renewal>)> done) override {
        calls.push_back("renew");
        renewals.push_back({hostIds, std::move(done)});
    }
    void unregisterHost(const std::string& hostId) override {
        calls.push_back("unregister " + hostId);
    }
    void lookup(const std::string& hostId,
                std::function<void(std::optional<Holder>)> done) override {
        lookups.push_back({{hostId}, std::move(done)});
    }
    void holderOf(const std::string& hostId,
                  std::function<void(std::optional<std::string>)> done) override {
        holderQueries.push_back({{hostId}, std::move(done)});
    }
    void unregisterAll(const std::vector<std::string>& hostIds,
                       std::function<void()> done) override {
        removals.push_back({hostIds, [done = std::move(done)](bool) { done(); }});
    }

    Events events;
    bool reachable = false;
    bool stopped = false;
    bool closed = false;
    std::vector<std::string> calls;
    std::vector<Call<bool>> registrations;
    std::vector<Call<std::optional<Renewal>>> renewals;
    std::vector<Call<std::optional<Holder>>> lookups;
    std::vector<Call<std::optional<std::string>>> holderQueries;
    std::vector<Call<bool>> removals;
};

// A registry of node "node-a" on a context the test runs, its Redis a
// FakeScripts, renewing only when Redis comes up.
class Harness {
  public:
    // `timeout`: the Redis time-out; short, for a test that waits it out.
    explicit Harness(std::chrono::milliseconds timeout = kTimeout) : timeout_(timeout) {
        ClusterOptions options;
        options.nodeName = "node-a";
        options.renewInterval = std::chrono::hours(1);
        options.redisTimeout = timeout_;
        registry_ = std::make_shared<ClusterRegistry>(
            context_.get_executor(), options, tcp::endpoint(asio::ip::address_v4::loopback(), 7000),
            scripts_, [this](const std::string& hostId) { replaced.push_back(hostId); });
        registry_->start();
        settle();
    }
    ~Harness() {
        registry_->abandon();
        settle();
    }

    static constexpr std::chrono::milliseconds kTimeout{20};

    // Runs what is ready now.
    void settle() {
        context_.restart();
        context_.poll();
    }
    // Runs the context until `done` holds (a time-out passed, say).
    bool eventually(const std::function<bool()>& done) {
        context_.restart();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            context_.run_one_for(std::chrono::milliseconds(5));
        }
        return done();
    }
    // Runs the context until the Redis time-out of what was asked so far
    // has passed.
    void pastTheTimeOut() {
        context_.restart();
        context_.run_for(2 * timeout_);
    }
    // Redis reachable (again).
    void comeUp() {
        scripts_->reachable = true;
        scripts_->events.up();
        settle();
    }
    void online(const std::string& hostId) {
        registry_->hostOnline(hostId, [this, hostId] { admitted.push_back(hostId); });
        settle();
    }
    void offline(const std::string& hostId) {
        registry_->hostOffline(hostId);
        settle();
    }
    // Its answers go to `found`, as many as there are.
    void lookup(const std::string& hostId) {
        registry_->lookup(hostId,
                          [this](std::optional<tcp::endpoint> holder) { found.push_back(holder); });
        settle();
    }
    template <typename Answer, typename Value>
    // Gives the call up as a real connection does once it has answered, so
    // that what the answer captured goes with it.
    void answer(FakeScripts::Call<Answer>& call, Value value) {
        std::exchange(call.answer, nullptr)(std::move(value));
        settle();
    }

    FakeScripts& scripts() { return *scripts_; }
    ClusterRegistry& registry() { return *registry_; }

    std::vector<std::string> replaced;
    std::vector<std::string> admitted;
    std::vector<std::optional<tcp::endpoint>> found;

  private:
    const std::chrono::milliseconds timeout_;
    asio::io_context context_;
    std::shared_ptr<FakeScripts> scripts_ = std::make_shared<FakeScripts>();
    std::shared_ptr<ClusterRegistry> registry_;
};

const tcp::endpoint kNodeB(asio::ip::address_v4::loopback(), 7001);

// A renewal that finds host A held elsewhere closes A here, unless A was
// registered here anew while the renewal was on its way.
TEST(ClusterRegistryTest, LateRenewalNeverClosesANewerRegistration) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "registered anew" : "the same registration");
        Harness h;
        h.online("A");
        EXPECT_EQ(h.admitted, std::vector<std::string>{"A"}) << "Redis down: let in at once";
        h.comeUp();
        // The host that came online meanwhile takes its key before any renewal.
        ASSERT_EQ(h.scripts().calls, (std::vector<std::string>{"register A", "renew"}));
        EXPECT_EQ(h.scripts().renewals[0].hostIds, std::vector<std::string>{"A"});
        h.answer(h.scripts().registrations[0], true);
        if (again) {
            h.offline("A");
            h.online("A");
        }
        h.answer(h.scripts().renewals[0], Renewal{std::nullopt, {0}});
        EXPECT_EQ(h.replaced, again ? std::vector<std::string>{} : std::vector<std::string>{"A"});
    }
}

// Another node's published registration of A: the key it reads closes A
// here only if A was not registered here anew before the answer came.
TEST(ClusterRegistryTest, LateHolderAnswerNeverClosesANewerRegistration) {
    for (const bool again : {false, true}) {
        SCOPED_TRACE(again ? "registered anew" : "the same registration");
        Harness h;
        h.comeUp();
        h.online("A");
        h.answer(h.scripts().registrations.at(0), true);
        // Its own registrations, and hosts it does not hold, are none of its business.
        h.scripts().events.registered("A", "node-a");
        h.scripts().events.registered("B", "node-b");
        h.settle();
        EXPECT_TRUE(h.scripts().holderQueries.empty());
        h.scripts().events.registered("A", "node-b");
        h.settle();
        ASSERT_EQ(h.scripts().holderQueries.size(), 1u);
        if (again) {
            h.offline("A");
            h.online("A");
        }
        h.answer(h.scripts().holderQueries[0], std::optional<std::string>("node-b"));
        EXPECT_EQ(h.replaced, again ? std::vector<std::string>{} : std::vector<std::string>{"A"});
    }
    // A key that still names this node closes nothing.
    Harness h;
    h.comeUp();
    h.online("A");
    h.scripts().events.registered("A", "node-b");
    h.settle();
    h.answer(h.scripts().holderQueries.at(0), std::optional<std::string>("node-a"));
    EXPECT_TRUE(h.replaced.empty());
}

// An older registration's answer, arriving after A was registered anew,
// does not count for the newer one: if Redis is lost before the newer is
// answered, A registers again first thing when Redis is back.
TEST(ClusterRegistryTest, LateRegistrationAnswerDoesNotConfirmTheNewer) {
    for (const bool newerAnswered : {false, true}) {
        SCOPED_TRACE(newerAnswered ? "the newer answered" : "only the older answered");
        Harness h;
        h.comeUp();
        h.online("A");
        h.offline("A");
        h.online("A");
        ASSERT_EQ(h.scripts().registrations.size(), 2u);
        h.answer(h.scripts().registrations[0], true);
        if (newerAnswered) {
            h.answer(h.scripts().registrations[1], true);
        }
        h.scripts().calls.clear();
        h.scripts().reachable = false;
        h.comeUp();
        EXPECT_EQ(h.scripts().calls, newerAnswered
                                         ? std::vector<std::string>{"renew"}
                                         : (std::vector<std::string>{"register A", "renew"}));
        EXPECT_TRUE(h.replaced.empty());
    }
}

// A host waits for its registration, and a lookup for its answer, at most
// the Redis time-out; an answer after that changes nothing.
TEST(ClusterRegistryTest, TheAnswerOrTheTimeOutWhicheverComesFirst) {
    for (const bool inTime : {true, false}) {
        SCOPED_TRACE(inTime ? "answered in time" : "answered late");
        // Answered in time even on a slow machine: the test's own steps
        // between the question and its answer take far less than 250 ms.
        Harness h(inTime ? std::chrono::milliseconds(250) : Harness::kTimeout);
        h.comeUp();
        h.online("A");
        h.lookup("B");
        EXPECT_TRUE(h.admitted.empty());
        EXPECT_TRUE(h.found.empty());
        if (!inTime) {
            ASSERT_TRUE(h.eventually([&] { return !h.admitted.empty() && !h.found.empty(); }));
            EXPECT_EQ(h.found, std::vector<std::optional<tcp::endpoint>>{std::nullopt});
        }
        h.answer(h.scripts().registrations.at(0), true);
        h.answer(h.scripts().lookups.at(0), std::optional<Holder>(Holder{"node-b", kNodeB}));
        h.pastTheTimeOut();
        EXPECT_EQ(h.admitted, std::vector<std::string>{"A"});
        ASSERT_EQ(h.found.size(), 1u);
        EXPECT_EQ(h.found[0], inTime ? std::optional(kNodeB) : std::nullopt);
    }
}

TEST(ClusterRegistryTest, LookupFindsOnlyAnotherLiveNode) {
    Harness h;
    h.lookup("A");
    EXPECT_TRUE(h.scripts().lookups.empty()) << "Redis down: answered at once";
    h.comeUp();
    h.lookup("A");
    h.answer(h.scripts().lookups.at(0), std::optional<Holder>(Holder{"node-a", kNodeB}));
    h.lookup("A");
    h.answer(h.scripts().lookups.at(1), std::optional<Holder>());
    EXPECT_EQ(h.found, (std::vector<std::optional<tcp::endpoint>>(3, std::nullopt)));
}

// Renewals and the removals when the node stops name at most
// RegistryScripts::kMaxHosts hosts each, every host once, and at least one
// call for this node's own key; stopping ends once every removal is answered.
TEST(ClusterRegistryTest, RenewalsAndRemovalsGoInBatches) {
    struct Case {
        std::size_t hosts;
        std::vector<std::size_t> batches;
    };
    const Case cases[] = {
        {0, {0}}, {1, {1}}, {500, {500}}, {501, {500, 1}}, {1001, {500, 500, 1}},
    };
    static_assert(RegistryScripts::kMaxHosts == 500);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hosts);
        Harness h;
        std::set<std::string> hosts;
        for (std::size_t i = 0; i < c.hosts; ++i) {
            hosts.insert("host-" + std::to_string(i));
            h.online("host-" + std::to_string(i));
        }
        h.comeUp();
        std::vector<std::size_t> sizes;
        std::multiset<std::string> renewed;
        for (const auto& renewal : h.scripts().renewals) {
            sizes.push_back(renewal.hostIds.size());
            renewed.insert(renewal.hostIds.begin(), renewal.hostIds.end());
        }
        EXPECT_EQ(sizes, c.batches);
        EXPECT_EQ(renewed, std::multiset<std::string>(hosts.begin(), hosts.end()));

        bool stopped = false;
        h.registry().stop([&] { stopped = true; });
        h.settle();
        EXPECT_TRUE(h.scripts().stopped);
        sizes.clear();
        std::multiset<std::string> removed;
        for (const auto& removal : h.scripts().removals) {
            sizes.push_back(removal.hostIds.size());
            removed.insert(removal.hostIds.begin(), removal.hostIds.end());
        }
        EXPECT_EQ(sizes, c.batches);
        EXPECT_EQ(removed, std::multiset<std::string>(hosts.begin(), hosts.end()));
        for (auto& removal : h.scripts().removals) {
            EXPECT_FALSE(stopped);
            EXPECT_FALSE(h.scripts().closed);
            h.answer(removal, true);
        }
        EXPECT_TRUE(stopped);
        EXPECT_TRUE(h.scripts().closed);
    }
}

}  // namespace
}  // namespace kelomar::relay
