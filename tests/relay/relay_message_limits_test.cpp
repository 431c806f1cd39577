// SPDX-License-Identifier: Apache-2.0
// What one connection may hold of a message: the size for its endpoint, the
// time to finish it, a share of the relay-wide budget for unfinished
// messages, and announcements its host does not read.
#include <gtest/gtest.h>

#include "relay/relay_fixture.h"

namespace kelomar::test {
namespace {

using Message = TestWebSocket::Message;

class RelayMessageLimitsTest : public RelayTest {
  protected:
    // A client joined by `host_`'s data connection.
    void open() {
        control_ = connectHost(host_);
        client_ = connectClient(host_.id);
        data_ = acceptSession(host_, announcedSession(*control_));
    }

    TestHost host_ = newHost();
    std::unique_ptr<TestWebSocket> control_;
    std::unique_ptr<TestWebSocket> client_;
    std::unique_ptr<TestWebSocket> data_;
};

TEST_F(RelayMessageLimitsTest, KeepsControlMessagesSmallAndDataMessagesLarge) {
    startRelay();
    open();
    const std::string large(512 * 1024, 'd');
    data_->send(large, true);
    EXPECT_EQ(client_->receive(), TestWebSocket::Event(Message{large, true}));
    control_->send(std::string(200, 'c'), false);
    EXPECT_TRUE(control_->ping());
    control_->send(std::string(2048, 'c'), false);
    EXPECT_EQ(control_->closeCode(), 1009);  // message too big
}

TEST_F(RelayMessageLimitsTest, ClosesAConnectionThatLeavesAMessageUnfinished) {
    startRelay({"--message-timeout-ms", "200"});
    open();
    // A message finished within the time goes through.
    client_->sendFragment("begun ", true);
    client_->send("and finished", true);
    EXPECT_EQ(data_->receive(), TestWebSocket::Event(Message{"begun and finished", true}));
    struct Case {
        const char* name;
        TestWebSocket* connection;
    };
    auto waiting = connectClient(host_.id);
    const Case cases[] = {
        {"data", data_.get()},
        {"waiting client", waiting.get()},
        {"control", control_.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.connection->sendFragment("never finished", true);
        EXPECT_EQ(c.connection->closeCode(), 1008);  // policy
    }
}

TEST_F(RelayMessageLimitsTest, SharesOneBudgetForUnfinishedMessages) {
    startRelay({"--unfinished-bytes", "100000"});
    auto control = connectHost(host_);
    auto first = connectClient(host_.id);
    auto second = connectClient(host_.id);
    const std::string part(60'000, 'u');
    first->sendFragment(part, true);
    EXPECT_TRUE(first->ping());
    second->sendFragment(part, true);
    EXPECT_EQ(second->closeCode(), 1013);  // try again later
    // Finishing the first message gives its share back.
    first->send("end", true);
    auto third = connectClient(host_.id);
    third->sendFragment(part, true);
    EXPECT_TRUE(third->ping());
    EXPECT_TRUE(first->ping());
}

TEST_F(RelayMessageLimitsTest, RefusesTheOldestWaitingClientOfAHostThatStopsReading) {
    startRelay({"--announcements-per-host", "4", "--pending-per-host", "100000",
                "--clients-per-minute", "100000", "--connections-per-source", "100000",
                "--pending-timeout-ms", "60000"});
    // The host never reads: its small buffers fill, then the relay's queue.
    TestWebSocket::Options stalled{host_.bearer(), nullptr, 2048};
    keepSecret(host_.token);
    TestWebSocket control(port(), "/v1/host?id=" + host_.id, stalled);
    const std::string refusal = "refused client whose host does not read with 4408";
    std::vector<std::unique_ptr<TestWebSocket>> waiting;
    for (int batch = 0; batch < 50; ++batch) {
        // Clients that come and go, and now and then one that stays.
        for (int i = 0; i < 100; ++i) {
            if (i % 25 == 0) {
                waiting.push_back(connectClient(host_.id));
            } else {
                connectClient(host_.id);
            }
        }
        if (relay().output().find(refusal) != std::string::npos) {
            break;
        }
    }
    ASSERT_TRUE(waitForOutput([&](const std::string& output) {
        return output.find(refusal) != std::string::npos;
    })) << relay().output();
    bool refused = false;
    for (const auto& client : waiting) {
        if (client->closeCode(std::chrono::milliseconds(20)) == 4408) {
            refused = true;
            break;
        }
    }
    EXPECT_TRUE(refused);
}

}  // namespace
}  // namespace kelomar::test
