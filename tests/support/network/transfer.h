// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "support/network/byte_stream.h"
#include "support/network/stand_in_vnc.h"

namespace kelomar::test {

// The most a transport message carries from the VNC server.
inline constexpr std::size_t kMaxTransferChunk = 65'519;

// What each end of one transfer saw: the digests of what it sent and received.
struct TransferDigests {
    std::string sent;
    std::string received;
};

// Sends `size` bytes of the pattern `seed` through `send`, in pieces of at
// most `piece` bytes; returns their digest.
template <typename Send>
std::string sendPattern(std::uint64_t seed, std::uint64_t size, std::size_t piece, Send send) {
    PatternSource source(seed);
    StreamDigest digest;
    Bytes chunk;
    for (std::uint64_t left = size; left > 0;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece, left)));
        source.fill(chunk);
        digest.add(chunk);
        send(chunk);
        left -= chunk.size();
    }
    return digest.finish();
}

// A VNC server for transfers: the client's first 16 bytes name the size and
// the seed; the server then sends that many bytes of the pattern seed + 1
// while it reads as many from the client, and records both digests by seed.
class TransferVNC {
  public:
    TransferVNC() : vnc_([this](tcp::socket& socket) { serve(socket); }) {}

    std::uint16_t port() const { return vnc_.port(); }

    // Waits for the transfer of `seed` to end on the server's side.
    TransferDigests digests(std::uint64_t seed) {
        std::unique_lock lock(mutex_);
        done_.wait_for(lock, std::chrono::seconds(30), [&] { return results_.contains(seed); });
        return results_.at(seed);
    }

  private:
    void serve(tcp::socket& socket) {
        std::uint64_t header[2];
        asio::read(socket, asio::buffer(header, sizeof header));
        const auto [size, seed] = header;
        TransferDigests result;
        std::thread sender([&] {
            result.sent = sendPattern(seed + 1, size, 256 * 1024, [&](const Bytes& chunk) {
                asio::write(socket, asio::buffer(chunk));
            });
        });
        StreamDigest received;
        Bytes buffer(256 * 1024);
        while (received.count() < size) {
            const std::size_t want = static_cast<std::size_t>(
                std::min<std::uint64_t>(buffer.size(), size - received.count()));
            const std::size_t n = socket.read_some(asio::buffer(buffer.data(), want));
            received.add(ByteView(buffer.data(), n));
        }
        sender.join();
        result.received = received.finish();
        std::lock_guard lock(mutex_);
        results_[seed] = result;
        done_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable done_;
    std::map<std::uint64_t, TransferDigests> results_;
    StandInVNC vnc_;  // last: its threads use the members above
};

// Runs one transfer of `size` bytes each way through the agent and returns
// what the client saw. Client: TestClient or RelayTestClient.
template <typename Client>
TransferDigests transfer(Client& client, std::uint64_t size, std::uint64_t seed) {
    client.handshake("{}");
    const std::uint64_t header[2] = {size, seed};
    client.send(ByteView(reinterpret_cast<const std::uint8_t*>(header), sizeof header));
    TransferDigests result;
    std::thread sender([&] {
        result.sent = sendPattern(seed, size, kMaxTransferChunk,
                                  [&](const Bytes& chunk) { client.send(chunk); });
    });
    StreamDigest received;
    while (received.count() < size) {
        const Bytes chunk = client.receive();
        EXPECT_LE(chunk.size(), kMaxTransferChunk);
        received.add(chunk);
    }
    sender.join();
    EXPECT_EQ(received.count(), size);
    result.received = received.finish();
    return result;
}

}  // namespace kelomar::test
