#include "agent/session_admission.h"

#include <algorithm>

namespace kelomar {

SessionAdmission::Admitted SessionAdmission::admit(const std::string& id,
                                                   const std::string& source) {
    Admitted result;
    if (proven() >= limits_.maxProven) {
        return result;
    }
    const auto pendingFrom = [&] {
        return static_cast<std::size_t>(std::ranges::count_if(
            entries_, [&](const Entry& e) { return !e.proven && e.source == source; }));
    };
    while (pendingFrom() >= limits_.maxPendingPerSource) {
        displaceOldest(source, result.displaced);
    }
    while (pending() >= limits_.maxPending) {
        displaceOldest({}, result.displaced);
    }
    entries_.push_back({id, source, false});
    result.admitted = true;
    return result;
}

bool SessionAdmission::prove(const std::string& id) {
    const auto entry = std::ranges::find(entries_, id, &Entry::id);
    if (entry == entries_.end() || proven() >= limits_.maxProven) {
        return false;
    }
    entry->proven = true;
    return true;
}

void SessionAdmission::remove(const std::string& id) {
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
}

std::size_t SessionAdmission::proven() const {
    return static_cast<std::size_t>(std::ranges::count_if(entries_, &Entry::proven));
}

void SessionAdmission::displaceOldest(const std::string& source,
                                      std::vector<std::string>& displaced) {
    const auto oldest = std::ranges::find_if(entries_, [&](const Entry& e) {
        return !e.proven && (source.empty() || e.source == source);
    });
    displaced.push_back(oldest->id);
    entries_.erase(oldest);
}

}  // namespace kelomar
