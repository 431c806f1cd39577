// SPDX-License-Identifier: Apache-2.0
#include "cluster/cluster_metrics.h"

#include <sstream>

namespace kelomar::relay {

// Writes the cluster counters in the Prometheus text format, each as a HELP line, a TYPE line and
// a value. Every atomic is loaded on its own while other threads may be counting, so the values
// need not belong to one single moment.
std::string ClusterMetrics::render() const {
    std::ostringstream out;
    // Only this first block starts without a newline: each later one begins with the newline that
    // ends the value before it, as in "redis_up 1" followed by "\n# HELP". A metric added without
    // it would run into the previous sample's line.
    out << "# HELP kelomar_relay_redis_up Whether the node reaches the shared registry.\n"
           "# TYPE kelomar_relay_redis_up gauge\n"
           "kelomar_relay_redis_up "
        << redisUp_.load()
        << "\n# HELP kelomar_relay_cluster_forwarded_total Connections handed to the node that "
           "holds their host.\n# TYPE kelomar_relay_cluster_forwarded_total counter\n"
           "kelomar_relay_cluster_forwarded_total "
        << forwarded_.load()
        << "\n# HELP kelomar_relay_cluster_forward_failures_total Connections served here because "
           "their host's node did not answer.\n"
           "# TYPE kelomar_relay_cluster_forward_failures_total counter\n"
           "kelomar_relay_cluster_forward_failures_total "
        << forwardFailures_.load()
        << "\n# HELP kelomar_relay_cluster_forward_refusals_total Links to another node refused "
           "because it did not prove it holds the cluster secret: the connection is served here "
           "(a departure goes unsent).\n"
           "# TYPE kelomar_relay_cluster_forward_refusals_total counter\n"
           "kelomar_relay_cluster_forward_refusals_total "
        << forwardRefusals_.load()
        << "\n# HELP kelomar_relay_cluster_received_total Connections handed over by other "
           "nodes.\n# TYPE kelomar_relay_cluster_received_total counter\n"
           "kelomar_relay_cluster_received_total "
        << received_.load()
        << "\n# HELP kelomar_relay_cluster_links_refused_total Cluster links that did not "
           "authenticate.\n# TYPE kelomar_relay_cluster_links_refused_total counter\n"
           "kelomar_relay_cluster_links_refused_total "
        << linksRefused_.load() << '\n';
    // The last value has its own newline, so text appended after this starts on a fresh line.
    return out.str();
}

}  // namespace kelomar::relay
