// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace kelomar::relay {

// The counters of a relay node in a cluster, appended to GET /metrics.
// Atomic: any thread may count.
class ClusterMetrics {
  public:
    void redisUp(bool up) { redisUp_ = up ? 1 : 0; }
    // A connection this node handed to the node that holds its host.
    void forwarded() { ++forwarded_; }
    // One it could not hand over (the holder did not answer): served here.
    void forwardFailed() { ++forwardFailures_; }
    // One it would not hand over (the holder did not prove it holds the
    // cluster secret): served here.
    void forwardRefused() { ++forwardRefusals_; }
    // A connection another node handed to this one.
    void received() { ++received_; }
    // A cluster link that did not authenticate.
    void linkRefused() { ++linksRefused_; }

    std::string render() const;

  private:
    std::atomic<int> redisUp_{0};
    std::atomic<std::uint64_t> forwarded_{0};
    std::atomic<std::uint64_t> forwardFailures_{0};
    std::atomic<std::uint64_t> forwardRefusals_{0};
    std::atomic<std::uint64_t> received_{0};
    std::atomic<std::uint64_t> linksRefused_{0};
};

}  // namespace kelomar::relay
