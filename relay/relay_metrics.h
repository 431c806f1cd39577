#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelomar::relay {

// What a WebSocket connection is to the relay.
enum class ConnectionKind { host, client, data };

// Which way forwarded bytes went.
enum class Direction { toHost, toClient };

// The relay's counters and gauges, rendered in the Prometheus text format for
// GET /metrics. Plain numbers touched only on the relay's one thread.
class RelayMetrics {
  public:
    // The close codes counted as rejections.
    static constexpr std::array<std::uint16_t, 4> kRejectionCodes = {4401, 4404, 4408, 4429};

    void opened(ConnectionKind kind) { ++connections_[index(kind)]; }
    void closed(ConnectionKind kind) { --connections_[index(kind)]; }
    void forwarded(Direction direction, std::uint64_t bytes) {
        forwardedBytes_[static_cast<std::size_t>(direction)] += bytes;
    }
    void rejected(std::uint16_t closeCode);
    void refused() { ++refused_; }
    void acceptFailed() { ++acceptFailures_; }
    void sessionJoined() { ++liveSessions_; }
    void sessionEnded() { --liveSessions_; }

    // Everything, with the number of sessions waiting for their host.
    std::string render(std::size_t pendingSessions) const;

  private:
    static std::size_t index(ConnectionKind kind) { return static_cast<std::size_t>(kind); }

    std::array<std::int64_t, 3> connections_{};
    std::array<std::uint64_t, 2> forwardedBytes_{};
    std::array<std::uint64_t, kRejectionCodes.size()> rejections_{};
    std::uint64_t refused_ = 0;
    std::uint64_t acceptFailures_ = 0;
    std::int64_t liveSessions_ = 0;
};

}  // namespace kelomar::relay
