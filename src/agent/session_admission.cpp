// SPDX-License-Identifier: Apache-2.0
#include "agent/session_admission.h"

#include <algorithm>

namespace kelomar {

// Keeps connections in one vector whose order stands for age. A connection enters through admit,
// moves to the back when answer accepts it, and is marked in place by prove. answer and prove
// change nothing for an entry that is not at the stage just before theirs. Displaced ids travel
// back in the Decision, as their entries are already erased.
SessionAdmission::Decision SessionAdmission::admit(const std::string& id,
                                                   const std::string& source) {
    Decision result;
    if (proven() >= limits_.maxProven) {
        return result;
    }
    const auto waitingFrom = [&] {
        return static_cast<std::size_t>(std::ranges::count_if(entries_, [&](const Entry& e) {
            return e.stage == Stage::waiting && e.source == source;
        }));
    };
    while (waitingFrom() >= limits_.maxWaitingPerSource) {
        displaceOldest(Stage::waiting, source, result.displaced);
    }
    // Runs after the per-source loop, so a source at its own bound pays first. With the default
    // limits and 8 waiting, 4 of them from this source, that loop leaves 7 and no other source
    // loses an entry.
    while (waiting() >= limits_.maxWaiting) {
        displaceOldest(Stage::waiting, {}, result.displaced);
    }
    entries_.push_back({id, source, Stage::waiting});
    result.admitted = true;
    return result;
}

SessionAdmission::Decision SessionAdmission::answer(const std::string& id) {
    Decision result;
    const auto entry = std::ranges::find(entries_, id, &Entry::id);
    if (entry == entries_.end() || entry->stage != Stage::waiting ||
        proven() >= limits_.maxProven) {
        return result;
    }
    // Answered ones give way in the order they were answered.
    Entry moved = std::move(*entry);
    moved.stage = Stage::answered;
    entries_.erase(entry);
    entries_.push_back(std::move(moved));
    // With fewer than maxProven proven, an older answered one holds a slot.
    while (proven() + answered() > limits_.maxProven) {
        // proven() is below maxProven here, so a sum above it means at least two answered entries,
        // and the one just appended at the back stays. With maxProven 4, 1 proven and 4 answered,
        // the first answered goes.
        displaceOldest(Stage::answered, {}, result.displaced);
    }
    result.admitted = true;
    return result;
}

bool SessionAdmission::prove(const std::string& id) {
    const auto entry = std::ranges::find(entries_, id, &Entry::id);
    if (entry == entries_.end() || entry->stage != Stage::answered) {
        return false;
    }
    // The sum of answered and proven stays the same, so no bound needs checking again.
    entry->stage = Stage::proven;
    return true;
}

void SessionAdmission::remove(const std::string& id) {
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
}

std::size_t SessionAdmission::count(Stage stage) const {
    return static_cast<std::size_t>(std::ranges::count(entries_, stage, &Entry::stage));
}

void SessionAdmission::displaceOldest(Stage stage, const std::string& source,
                                      std::vector<std::string>& displaced) {
    // The first match is the oldest. One must exist, as the result is used without an end check.
    const auto oldest = std::ranges::find_if(entries_, [&](const Entry& e) {
        return e.stage == stage && (source.empty() || e.source == source);
    });
    displaced.push_back(oldest->id);
    entries_.erase(oldest);
}

}  // namespace kelomar
