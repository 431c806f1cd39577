// SPDX-License-Identifier: Apache-2.0
#include "relay_metrics.h"

#include <algorithm>
#include <sstream>

namespace kelomar::relay {

// Counts a refused connection under its close code and, further down, writes all the counters out
// as Prometheus text. The position of a code in kRejectionCodes is also the position of its
// counter in rejections_, so 4404 at position 1 adds to rejections_[1]. A code outside that table
// is left uncounted. Rendering walks the same arrays by position and loads each number on its own,
// so the output is not a snapshot of one instant.
void RelayMetrics::rejected(std::uint16_t closeCode) {
    const auto found = std::find(kRejectionCodes.begin(), kRejectionCodes.end(), closeCode);
    if (found != kRejectionCodes.end()) {
        add(rejections_[static_cast<std::size_t>(found - kRejectionCodes.begin())], 1);
    }
}

std::string RelayMetrics::render(std::size_t pendingSessions) const {
    std::ostringstream out;
    out << "# HELP kelomar_relay_connections Open WebSocket connections by kind.\n"
           "# TYPE kelomar_relay_connections gauge\n";
    // The names are matched by position to the values of ConnectionKind, which index connections_.
    // A new kind needs a name here, in the same order, and a larger array.
    constexpr const char* kKinds[] = {"host", "client", "data"};
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        out << "kelomar_relay_connections{kind=\"" << kKinds[i] << "\"} "
            << connections_[i].load(std::memory_order_relaxed) << '\n';
    }
    // The live count is kept in this class, but the pending one is the caller's argument.
    out << "# HELP kelomar_relay_sessions_live Clients joined by their host.\n"
           "# TYPE kelomar_relay_sessions_live gauge\n"
           "kelomar_relay_sessions_live "
        << liveSessions_.load(std::memory_order_relaxed)
        << "\n# HELP kelomar_relay_sessions_pending Clients waiting for their host.\n"
           "# TYPE kelomar_relay_sessions_pending gauge\n"
           "kelomar_relay_sessions_pending "
        << pendingSessions
        << "\n# HELP kelomar_relay_forwarded_bytes_total Message bytes forwarded.\n"
           "# TYPE kelomar_relay_forwarded_bytes_total counter\n";
    // In the order of Direction, for the same reason as the kinds above.
    constexpr const char* kDirections[] = {"to_host", "to_client"};
    for (std::size_t i = 0; i < forwardedBytes_.size(); ++i) {
        out << "kelomar_relay_forwarded_bytes_total{direction=\"" << kDirections[i] << "\"} "
            << forwardedBytes_[i].load(std::memory_order_relaxed) << '\n';
    }
    out << "# HELP kelomar_relay_rejections_total WebSocket connections refused, by close "
           "code.\n# TYPE kelomar_relay_rejections_total counter\n";
    // Codes that never occurred are written too, with 0, so each series exists from the first
    // scrape.
    for (std::size_t i = 0; i < kRejectionCodes.size(); ++i) {
        out << "kelomar_relay_rejections_total{code=\"" << kRejectionCodes[i] << "\"} "
            << rejections_[i].load(std::memory_order_relaxed) << '\n';
    }
    out << "# HELP kelomar_relay_refused_connections_total Sockets dropped at the connection "
           "cap.\n# TYPE kelomar_relay_refused_connections_total counter\n"
           "kelomar_relay_refused_connections_total "
        << refused_.load(std::memory_order_relaxed)
        << "\n# HELP kelomar_relay_accept_failures_total Accepts that failed for want of file "
           "descriptors.\n# TYPE kelomar_relay_accept_failures_total counter\n"
           "kelomar_relay_accept_failures_total "
        << acceptFailures_.load(std::memory_order_relaxed) << '\n';
    return out.str();
}

}  // namespace kelomar::relay
