#include "log_summary.h"

#include "event_log.h"

namespace kelomar::relay {

void LogSummary::note(const std::string& kind, std::string_view detail) {
    {
        const std::lock_guard lock(mutex_);
        const auto [entry, first] = unwritten_.try_emplace(kind, 0);
        if (!first) {
            ++entry->second;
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
            if (entry->second == 0) {
                entry = unwritten_.erase(entry);
                continue;
            }
            counted.emplace(entry->first, std::exchange(entry->second, 0));
            ++entry;
        }
    }
    for (const auto& [kind, count] : counted) {
        logEvent(kind + ": " + std::to_string(count) + " more in the last " +
                 std::to_string(interval.count()) + " ms");
    }
}

}  // namespace kelomar::relay
