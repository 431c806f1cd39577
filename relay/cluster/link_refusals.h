// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <mutex>
#include <set>

#include "cluster/cluster_metrics.h"
#include "cluster/outgoing_link.h"
#include "log_summary.h"
#include "pipes/asio.h"

namespace kelomar::relay {

// The nodes this one would not forward to because they did not prove they
// hold the cluster secret. Each refusal is counted; each node address is
// logged once with the reason, however many connections meet it, since an
// address in the registry is whatever someone wrote there and a line per
// connection would let it flood the log. A node that proves itself later is
// logged again if it fails again. Past kRemembered addresses, refusals go to
// the log summary, under one kind.
//
// Threading: any thread. Lifetime: owned by the ClusterNode; the metrics and
// the log summary outlive it.
class LinkRefusals {
  public:
    LinkRefusals(ClusterMetrics& metrics, LogSummary& summary)
        : metrics_(metrics), summary_(summary) {}

    // A link to `node` failed with `error`, of kind unauthenticated.
    void refused(const tcp::endpoint& node, const LinkError& error);
    // A link to `node` proved itself.
    void proven(const tcp::endpoint& node);

    static constexpr std::size_t kRemembered = 64;

  private:
    ClusterMetrics& metrics_;
    LogSummary& summary_;
    std::mutex mutex_;
    std::set<tcp::endpoint> logged_;
};

}  // namespace kelomar::relay
