// SPDX-License-Identifier: Apache-2.0
#include "shared_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host_directory.h"
#include "host_session.h"

namespace kelomar::relay {
namespace {

// A directory that notes what it is told, and what the relay's table says
// meanwhile (which it could not ask under the SharedState's lock).
class NotingDirectory final : public HostDirectory {
  public:
    explicit NotingDirectory(SharedState& state) : state_(state) {}

    // Runs once, inside the next hostOnline().
    std::function<void()> during;
    std::vector<std::string> notes;

    void hostOnline(const std::string& hostId, Registered registered) override {
        notes.push_back("+" + hostId + (state_.findHost(hostId) ? " here" : " missing"));
        if (during) {
            std::exchange(during, nullptr)();
        }
        notes.push_back("+" + hostId + " done");
        registered();
    }
    void hostOffline(const std::string& hostId) override {
        notes.push_back("-" + hostId + (state_.findHost(hostId) ? " still here" : " gone"));
    }
    void forward(Handover handover, ServeHere serveHere) override {
        serveHere(std::move(handover));
    }

  private:
    SharedState& state_;
};

struct Gate final : Forwarder {
    bool gone = false;
    bool departed() const override { return gone; }
};

class SharedStateTest : public ::testing::Test {
  protected:
    std::shared_ptr<HostSession> host(const std::string& hostId) {
        return std::make_shared<HostSession>(
            WebSocketStream(ByteStream(beast::tcp_stream(context_))), *state_.takeSlot(), state_,
            asio::ip::make_address("127.0.0.1"), hostId, true);
    }

    SharedState state_{RelayOptions{}};
    asio::io_context context_;  // destroyed first, with what sessions posted
};

// The directory hears of hosts in the order the table changed, one call at
// a time, never under the lock: it sees the table as it now is.
TEST_F(SharedStateTest, TellsTheDirectoryInOrderOutsideItsLock) {
    NotingDirectory directory(state_);
    state_.attachDirectory(directory, [] { return std::string("# the directory's\n"); });
    const auto first = host("a");
    const auto second = host("a");
    const auto other = host("b");
    int registered = 0;
    const auto count = [&registered] { ++registered; };
    // A registration while the directory is being told of another waits its turn.
    directory.during = [&] { EXPECT_EQ(state_.registerHost("b", other, count), nullptr); };
    EXPECT_EQ(state_.registerHost("a", first, count), nullptr);
    EXPECT_EQ(state_.registerHost("a", second, count), first);
    state_.unregisterHost("a", *first);  // replaced already: nothing to tell
    state_.unregisterHost("a", *second);
    EXPECT_EQ(directory.notes, (std::vector<std::string>{"+a here", "+a done", "+b here", "+b done",
                                                         "+a here", "+a done", "-a gone"}));
    EXPECT_EQ(registered, 3);
    EXPECT_NE(state_.renderMetrics().find("# the directory's\n"), std::string::npos);
    state_.detachDirectory();
    EXPECT_EQ(state_.renderMetrics().find("# the directory's"), std::string::npos);
}

// Sessions whose forwarder departed close, whether open then or opening later.
TEST_F(SharedStateTest, ClosesWhatADepartedRelayForwarded) {
    auto gate = std::make_shared<Gate>();
    const auto forwarded = host("a");
    const auto direct = host("b");
    const auto later = host("c");
    forwarded->forwardedBy(gate);
    later->forwardedBy(gate);
    EXPECT_TRUE(state_.track(*forwarded));
    EXPECT_TRUE(state_.track(*direct));
    EXPECT_EQ(state_.closeDeparted(), 0U);
    gate->gone = true;
    EXPECT_EQ(state_.closeDeparted(), 1U);
    EXPECT_FALSE(state_.track(*later));
    EXPECT_EQ(state_.closeDeparted(), 2U);
}

}  // namespace
}  // namespace kelomar::relay
