// SPDX-License-Identifier: Apache-2.0
// Relayed sessions: held first messages, forwarding both ways with message
// boundaries and kinds kept, many sessions at once on the relay's threads,
// size limits and how sessions end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <thread>

#include "relay/relay_fixture.h"

namespace kelomar::test {
namespace {

using Message = TestWebSocket::Message;
using Closed = TestWebSocket::Closed;

constexpr std::size_t kMaxMessage = 1'048'576;

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    randombytes_buf(bytes.data(), bytes.size());
    return bytes;
}

class RelayForwardingTest : public RelayTest {
  protected:
    void TearDown() override {
        data_.reset();
        client_.reset();
        control_.reset();
        RelayTest::TearDown();
    }

    // A client joined by `host_`'s data connection; what the client sent
    // before the join is in `held`.
    void open(const std::vector<Message>& held = {}) {
        control_ = connectHost(host_);
        client_ = connectClient(host_.id);
        for (const Message& message : held) {
            client_->send(message.payload, message.binary);
        }
        data_ = acceptSession(host_, announcedSession(*control_));
    }

    // Sends every message one way, then checks they arrive one by one, unchanged.
    void expectForwarded(TestWebSocket& from, TestWebSocket& to,
                         const std::vector<Message>& messages) {
        for (const Message& message : messages) {
            from.send(message.payload, message.binary);
        }
        for (const Message& message : messages) {
            EXPECT_EQ(to.receive(), TestWebSocket::Event(message));
        }
    }

    TestHost host_ = newHost();
    std::unique_ptr<TestWebSocket> control_;
    std::unique_ptr<TestWebSocket> client_;
    std::unique_ptr<TestWebSocket> data_;
};

TEST_F(RelayForwardingTest, DeliversHeldMessagesInOrderThenForwardsBothWays) {
    startRelay();
    const std::vector<Message> held = {{"client hello secret-payload-1", false},
                                       {std::string("\0\1\2", 3), true},
                                       {"", true},
                                       {"{}", false}};
    keepSecret(held[0].payload);
    open(held);
    for (const Message& message : held) {
        EXPECT_EQ(data_->receive(), TestWebSocket::Event(message));
    }
    const std::vector<Message> messages = {
        {"secret-payload-2", false},      {"", false}, {"", true}, {randomBytes(100'000), true},
        {randomBytes(kMaxMessage), true}, {"x", true}};
    keepSecret(messages[0].payload);
    expectForwarded(*client_, *data_, messages);
    expectForwarded(*data_, *client_, messages);
}

TEST_F(RelayForwardingTest, ForwardsManySessionsAtOnceOnEveryThread) {
    // As many as may wait for one host at once by default.
    constexpr std::size_t kSessions = 8;
    constexpr std::size_t kRounds = 24;
    startRelay();
    EXPECT_THAT(
        relay().output(),
        ::testing::HasSubstr("(plain WebSocket, " + std::to_string(kRelayThreads) + " threads)"));
    control_ = connectHost(host_);
    std::vector<std::unique_ptr<TestWebSocket>> ends;
    for (std::size_t i = 0; i < kSessions; ++i) {
        ends.push_back(connectClient(host_.id));
        ends.push_back(acceptSession(host_, announcedSession(*control_)));
    }
    // Each end, on a thread of its own, sends its round's message and then
    // takes its peer's: each way of every session has one message on its way
    // at a time, all sessions at once. Some outgrow one read block.
    auto message = [](std::size_t end, std::size_t round) {
        std::array<unsigned char, randombytes_SEEDBYTES> seed{};
        seed[0] = static_cast<unsigned char>(end);
        seed[1] = static_cast<unsigned char>(round);
        std::string payload((end * 7919 + round * 10007) % 90'000, '\0');
        randombytes_buf_deterministic(payload.data(), payload.size(), seed.data());
        const bool binary = (end + round) % 2 == 0;
        if (!binary) {  // text must be UTF-8
            for (char& byte : payload) {
                byte = static_cast<char>('a' + static_cast<unsigned char>(byte) % 26);
            }
        }
        return Message{std::move(payload), binary};
    };
    std::vector<std::thread> talkers;
    for (std::size_t end = 0; end < ends.size(); ++end) {
        talkers.emplace_back([&, end] {
            // Clients are the even ends, each followed by its data connection.
            const std::size_t peer = end ^ 1;
            try {
                for (std::size_t round = 0; round < kRounds; ++round) {
                    const Message mine = message(end, round);
                    ends[end]->send(mine.payload, mine.binary);
                    ASSERT_EQ(ends[end]->receive(), TestWebSocket::Event(message(peer, round)));
                }
            } catch (const std::exception& failure) {
                ADD_FAILURE() << "end " << end << ": " << failure.what();
            }
        });
    }
    for (std::thread& talker : talkers) {
        talker.join();
    }
    const HttpReply metrics = httpGet(port(), "/metrics");
    EXPECT_THAT(metrics.body, ::testing::HasSubstr("kelomar_relay_sessions_live " +
                                                   std::to_string(kSessions) + "\n"));
}

TEST_F(RelayForwardingTest, EndsTheSessionOnAMessageOverTheLimit) {
    startRelay();
    open();
    client_->send(randomBytes(kMaxMessage + 1), true);
    EXPECT_EQ(client_->closeCode(), 1009);
    EXPECT_EQ(data_->closeCode(), 1000);
    // The other way round.
    open();
    data_->send(randomBytes(kMaxMessage + 1), true);
    EXPECT_EQ(data_->closeCode(), 1009);
    EXPECT_EQ(client_->closeCode(), 1000);
}

TEST_F(RelayForwardingTest, ClosesTheOtherSideWhenOneEnds) {
    startRelay();
    for (const bool clientEnds : {true, false}) {
        SCOPED_TRACE(clientEnds ? "client ends" : "host ends");
        open();
        TestWebSocket& ending = clientEnds ? *client_ : *data_;
        TestWebSocket& other = clientEnds ? *data_ : *client_;
        // What was sent just before the end still arrives.
        ending.send("last words", false);
        ending.close(1000);
        EXPECT_EQ(other.receive(), TestWebSocket::Event(Message{"last words", false}));
        EXPECT_EQ(other.closeCode(), 1000);
    }
}

TEST_F(RelayForwardingTest, ClosesAClientThatSendsTooMuchBeforeTheHostJoins) {
    struct Case {
        const char* name;
        std::vector<std::size_t> sizes;
    };
    startRelay({"--held-messages", "2", "--held-bytes", "1000"});
    for (const Case& c : {Case{"messages", {1, 1, 1}}, Case{"bytes", {600, 600}}}) {
        SCOPED_TRACE(c.name);
        auto control = connectHost(host_);
        auto client = connectClient(host_.id);
        for (std::size_t size : c.sizes) {
            client->send(std::string(size, 'h'), true);
        }
        EXPECT_EQ(client->closeCode(), 1008);
        EXPECT_EQ(acceptSession(host_, announcedSession(*control))->closeCode(), 4404);
    }
}

}  // namespace
}  // namespace kelomar::test
