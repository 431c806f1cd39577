// SPDX-License-Identifier: Apache-2.0
// The agent under load on loopback: gigabytes through concurrent sessions,
// and thousands of bad first messages next to a session that streams.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "support/agent/agent_harness.h"
#include "support/network/byte_stream.h"
#include "support/network/stand_in_vnc.h"
#include "support/network/test_client.h"
#include "support/network/transfer.h"

namespace kelomar {
namespace {

using test::AgentHarness;
using test::PatternSource;
using test::StandInVNC;
using test::TestClient;
using test::TransferVNC;

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        harness.onMain([](Agent& agent) { agent.start(); });
    }

    void useVNC(StandInVNC& vnc) { harness.preferences().set(Preferences::kVNCPort, vnc.port()); }

    std::unique_ptr<TestClient> connect() {
        const auto [port, pairing] = harness.onMain([](Agent& agent) {
            return std::pair(agent.lanPort().value_or(0), *agent.pairingInfo());
        });
        return std::make_unique<TestClient>(port, pairing);
    }

    AgentHarness harness;
};

TEST_F(StressTest, GigabyteEachWayArrivesIntactWhileASecondSessionRuns) {
    TransferVNC vnc;
    harness.preferences().set(Preferences::kVNCPort, vnc.port());
    auto big = connect();
    auto second = connect();

    test::TransferDigests secondResult;
    std::thread secondTransfer([&] { secondResult = test::transfer(*second, 64 << 20, 7); });
    const test::TransferDigests bigResult = test::transfer(*big, std::uint64_t{1} << 30, 1);
    secondTransfer.join();

    for (const auto& [seed, client] : {std::pair{1, bigResult}, std::pair{7, secondResult}}) {
        const test::TransferDigests server = vnc.digests(seed);
        EXPECT_EQ(client.sent, server.received) << "client to VNC, seed " << seed;
        EXPECT_EQ(client.received, server.sent) << "VNC to client, seed " << seed;
    }
}

// The bytes a broken or hostile client might send instead of a first
// message, in one of five ways chosen by `kind`; the client then stops
// sending.
Bytes badFirstMessage(std::mt19937_64& random, int kind, const PairingInfo& pairing) {
    auto randomBytes = [&](std::size_t count) {
        Bytes bytes(count);
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(random());
        }
        return bytes;
    };
    auto framed = [](const Bytes& message, std::size_t length) {
        Bytes frame = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
        frame.insert(frame.end(), message.begin(), message.end());
        return frame;
    };
    switch (kind) {
        case 0: {  // random bytes, properly framed
            const Bytes message = randomBytes(random() % 400);
            return framed(message, message.size());
        }
        case 1: {  // a frame that promises more than ever comes
            const std::size_t length = 1 + random() % 65'535;
            return framed(randomBytes(random() % length), length);
        }
        case 2:  // the largest frame there is, of noise
            return framed(randomBytes(65'535), 65'535);
        case 3: {  // a genuine first message with one byte changed
            X25519PublicKey key{};
            std::copy(pairing.hostPublicKey.begin(), pairing.hostPublicKey.end(), key.begin());
            NoiseInitiator initiator(X25519PrivateKey::generate(), key,
                                     SecretBytes::copyOf(pairing.psk));
            Bytes message = initiator.writeHello(asBytes(R"({"device":"x"})"));
            message[random() % message.size()] ^= static_cast<std::uint8_t>(1 + random() % 255);
            return framed(message, message.size());
        }
        default:  // half a length prefix
            return {static_cast<std::uint8_t>(random())};
    }
}

TEST_F(StressTest, TenThousandBadFirstMessagesEndOnlyTheirOwnSessions) {
    // The VNC server streams the pattern to whoever the agent connects.
    StandInVNC vnc([](tcp::socket& socket) {
        PatternSource source(42);
        Bytes chunk(32 * 1024);
        for (;;) {
            source.fill(chunk);
            asio::write(socket, asio::buffer(chunk));
        }
    });
    useVNC(vnc);
    auto good = connect();
    good->handshake(R"({"device":"good"})");
    good->prove();
    ASSERT_TRUE(harness.waitFor([](Agent& agent) { return agent.sessions().size() == 1; }));

    std::atomic<bool> stop = false;
    std::atomic<std::uint64_t> streamed = 0;
    std::thread reader([&] {
        PatternSource expected(42);
        Bytes pending;  // what the pattern says comes next
        std::size_t offset = 0;
        while (!stop) {
            const Bytes chunk = good->receive();
            for (std::size_t i = 0; i < chunk.size(); ++i, ++offset) {
                if (offset == pending.size()) {
                    pending.resize(32 * 1024);
                    expected.fill(pending);
                    offset = 0;
                }
                ASSERT_EQ(chunk[i], pending[offset]) << "at byte " << streamed + i;
            }
            streamed += chunk.size();
        }
    });

    const std::uint64_t beforeAttack = streamed;
    const PairingInfo pairing = harness.onMain([](Agent& agent) { return *agent.pairingInfo(); });
    const std::uint16_t port = harness.onMain([](Agent& agent) { return *agent.lanPort(); });
    constexpr int kConnections = 10'000;
    constexpr int kWorkers = 2;  // with the good one, below the limit of live sessions
    std::atomic<int> notClosed = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&, w] {
            std::mt19937_64 random(w);
            asio::io_context io;
            for (int i = w; i < kConnections; i += kWorkers) {
                tcp::socket socket(io);
                socket.connect({asio::ip::address_v4::loopback(), port});
                const Bytes bytes = badFirstMessage(random, i % 5, pairing);
                boost::system::error_code error;
                asio::write(socket, asio::buffer(bytes), error);
                socket.shutdown(tcp::socket::shutdown_send, error);
                // The agent must hang up; it may do so before reading everything.
                std::array<std::uint8_t, 256> discarded;
                while (!error) {
                    socket.read_some(asio::buffer(discarded), error);
                }
                if (error != asio::error::eof && error != asio::error::connection_reset) {
                    ++notClosed;
                }
            }
        });
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The good session still streams once the attack is over.
    const std::uint64_t afterAttack = streamed;
    EXPECT_TRUE(harness.waitFor([&](Agent&) { return streamed > afterAttack + (1 << 20); }));
    stop = true;
    reader.join();

    EXPECT_EQ(notClosed, 0);
    EXPECT_GT(afterAttack, beforeAttack);
    ASSERT_TRUE(harness.waitFor([](Agent& agent) { return agent.sessions().size() == 1; }));
    EXPECT_EQ(harness.onMain([](Agent& agent) { return agent.sessions().front().device; }), "good");
}

}  // namespace
}  // namespace kelomar
