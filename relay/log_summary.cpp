// SPDX-License-Identifier: Apache-2.0
#include "log_summary.h"

#include "event_log.h"

namespace kelomar::relay {

// Each kind known maps to 0 while nothing of it happened in this interval,
// else to 1 + the number of its events not written yet.

void LogSummary::note(const std::string& kind, std::string_view detail) {
    {
        const std::lock_guard lock(mutex_);
        const auto [entry, first] = unwritten_.try_emplace(kind, 1);
        if (!first) {
            entry->second += entry->second == 0 ? 2 : 1;
            return;
        }
    }
    logEvent(kind + " " + std::string(detail));
}

void LogSummary::flush(std::chrono::milliseconds interval) {
    std::map<std::string, std::uint64_t> counted;
    {
        const std::lock_guard lock(mutex_);
        for (auto entry = unwritten_.begin(); entry != unwritten_.end();) {
            // A kind that stayed quiet for a whole interval is written at once next time.
            if (entry->second == 0) {
                entry = unwritten_.erase(entry);
                continue;
            }
            if (entry->second > 1) {
                counted.emplace(entry->first, entry->second - 1);
            }
            entry->second = 0;
            ++entry;
        }
    }
    for (const auto& [kind, count] : counted) {
        logEvent(kind + ": " + std::to_string(count) + " more in the last " +
                 std::to_string(interval.count()) + " ms");
    }
}

}  // namespace kelomar::relay
