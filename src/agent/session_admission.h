#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelomar {

// Decides which client connections the agent serves, so that peers who
// cannot prove they are paired never cost a paired device its session.
//
// A connection is pending from its admission until its client's first
// transport message opens: only that message proves the client holds the
// pre-shared key and that its first message was not a replay. Proven
// sessions are limited to `maxProven`; pending ones have bounds of their own,
// in all and per source address, and when a newer one would pass a bound the
// oldest pending one (of that source, or of all) is dropped. Pending
// connections never take a slot from a proven session.
//
// Threading: a plain value; the agent uses it on its main context.
class SessionAdmission {
  public:
    struct Limits {
        std::size_t maxProven = 4;
        std::size_t maxPending = 8;
        std::size_t maxPendingPerSource = 4;
    };

    // What admit decided: whether the new connection is taken, and which
    // pending ones it displaced (already forgotten here; end them).
    struct Admitted {
        bool admitted = false;
        std::vector<std::string> displaced;
    };

    explicit SessionAdmission(Limits limits) : limits_(limits) {}

    // Takes connection `id` from `source` as pending, unless every proven
    // slot is taken.
    Admitted admit(const std::string& id, const std::string& source);
    // Marks `id` proven. False when it is no longer known or every proven
    // slot is taken: end it.
    bool prove(const std::string& id);
    // Forgets `id`; nothing when it is not known.
    void remove(const std::string& id);

    std::size_t proven() const;
    std::size_t pending() const { return entries_.size() - proven(); }

  private:
    struct Entry {
        std::string id;
        std::string source;
        bool proven = false;
    };

    // Drops the oldest pending entry whose source is `source` (any, when
    // empty) into `displaced`.
    void displaceOldest(const std::string& source, std::vector<std::string>& displaced);

    Limits limits_;
    std::vector<Entry> entries_;  // oldest first
};

}  // namespace kelomar
