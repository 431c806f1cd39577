// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <type_traits>

namespace kelomar::relay {

// What a WebSocket connection is to the relay.
enum class ConnectionKind { host, client, data };

// Which way forwarded bytes went.
enum class Direction { toHost, toClient };

// The relay's counters and gauges, rendered in the Prometheus text format for
// GET /metrics.
//
// Threading: any thread. Each number is an atomic of its own, counted
// without ordering: a rendering may show one change and not another made at
// the same moment, which a scrape cannot tell from a slightly earlier one.
class RelayMetrics {
  public:
    // The close codes counted as rejections.
    static constexpr std::array<std::uint16_t, 4> kRejectionCodes = {4401, 4404, 4408, 4429};

    void opened(ConnectionKind kind) { add(connections_[index(kind)], 1); }
    void closed(ConnectionKind kind) { add(connections_[index(kind)], -1); }
    void forwarded(Direction direction, std::uint64_t bytes) {
        add(forwardedBytes_[static_cast<std::size_t>(direction)], bytes);
    }
    void rejected(std::uint16_t closeCode);
    void refused() { add(refused_, 1); }
    void acceptFailed() { add(acceptFailures_, 1); }
    void sessionJoined() { add(liveSessions_, 1); }
    void sessionEnded() { add(liveSessions_, -1); }

    // Everything, with the number of sessions waiting for their host.
    std::string render(std::size_t pendingSessions) const;

  private:
    template <typename Number>
    static void add(std::atomic<Number>& number, std::type_identity_t<Number> change) {
        number.fetch_add(change, std::memory_order_relaxed);
    }
    static std::size_t index(ConnectionKind kind) { return static_cast<std::size_t>(kind); }

    std::array<std::atomic<std::int64_t>, 3> connections_{};
    std::array<std::atomic<std::uint64_t>, 2> forwardedBytes_{};
    std::array<std::atomic<std::uint64_t>, kRejectionCodes.size()> rejections_{};
    std::atomic<std::uint64_t> refused_ = 0;
    std::atomic<std::uint64_t> acceptFailures_ = 0;
    std::atomic<std::int64_t> liveSessions_ = 0;
};

}  // namespace kelomar::relay
