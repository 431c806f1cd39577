// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kelomar::relay {

// Keeps events that come in floods (refused upgrades, failing accepts) from
// flooding the log. The first event of a kind after a quiet interval is
// written at once; later ones of that kind are only counted, and flush(),
// which the server runs once per interval, writes one line per kind with the
// count. A kind is a fixed text ("refused client with 4404"), never an
// address or an id, so that a flood from many sources is still one kind.
//
// Threading: any thread. Lifetime: no timers of its own.
class LogSummary {
  public:
    // Logs "`kind` `detail`" at once, or counts it when `kind` was already
    // written in this interval.
    void note(const std::string& kind, std::string_view detail);
    // Writes "`kind`: N more in the last `interval` ms" for each kind counted
    // since the last flush; a kind that stayed quiet is forgotten.
    void flush(std::chrono::milliseconds interval);

  private:
    std::mutex mutex_;
    std::map<std::string, std::uint64_t> unwritten_;  // kinds seen in this interval
};

}  // namespace kelomar::relay
