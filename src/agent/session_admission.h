// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelomar {

// Decides which client connections the agent serves, so that peers who
// cannot prove they are paired never cost a paired device its session, and
// the local VNC server never sees more connections than there are sessions.
//
// A connection goes through three stages:
// - waiting: admitted, its message 1 not read yet. Anyone can open such
//   connections: they are bounded, in all and per source address, and a
//   newer one past a bound displaces the oldest waiting one (of its source,
//   or of all). Only waiting ones ever give way to a newcomer here, so that
//   idle connections cannot push out a handshake under way.
// - answered: its message 1 opened, so it gets message 2 and a connection to
//   the VNC server. Message 1 proves nothing (anyone who saw one can replay
//   it), but every answered connection holds a VNC connection: proven and
//   answered ones together never pass `maxProven`. One answered past that
//   displaces the oldest answered one; while every slot is proven it is
//   refused, before message 2.
// - proven: its client's first transport message opened, which only a
//   holder of the pre-shared key can send after a fresh message 2. It keeps
//   the slot it took when answered; nothing ever displaces it.
// While `maxProven` sessions are proven, new connections are refused.
//
// Threading: a plain value; the agent's SessionTable uses it on the work
// queue, where every step of a session's admission runs.
class SessionAdmission {
  public:
    struct Limits {
        // Sessions, and with them connections to the VNC server.
        std::size_t maxProven = 4;
        // Connections whose message 1 has not been read yet.
        std::size_t maxWaiting = 8;
        std::size_t maxWaitingPerSource = 4;
    };

    // What a step decided: whether the connection goes on, and which others
    // it displaced (already forgotten here; end them).
    struct Decision {
        bool admitted = false;
        std::vector<std::string> displaced;
    };

    explicit SessionAdmission(Limits limits) : limits_(limits) {}

    // Takes connection `id` from `source` as waiting, unless every slot is
    // proven.
    Decision admit(const std::string& id, const std::string& source);
    // Message 1 of waiting connection `id` opened: whether it may be
    // answered. Refused when it is no longer known or every slot is proven:
    // end it without a word.
    Decision answer(const std::string& id);
    // Marks answered connection `id` proven. False when it is no longer known
    // or was never answered: end it.
    bool prove(const std::string& id);
    // Forgets `id`; nothing when it is not known.
    void remove(const std::string& id);

    std::size_t proven() const { return count(Stage::proven); }
    std::size_t answered() const { return count(Stage::answered); }
    std::size_t waiting() const { return count(Stage::waiting); }
    // Whether some connection holds a slot, and with it a connection to the
    // VNC server.
    bool holdsSlots() const { return answered() + proven() > 0; }

  private:
    enum class Stage { waiting, answered, proven };

    struct Entry {
        std::string id;
        std::string source;
        Stage stage = Stage::waiting;
    };

    std::size_t count(Stage stage) const;
    // Drops the oldest entry at `stage` (from `source`, or any when empty)
    // into `displaced`.
    void displaceOldest(Stage stage, const std::string& source,
                        std::vector<std::string>& displaced);

    Limits limits_;
    // Oldest first: waiting ones by admission, the others by answer.
    std::vector<Entry> entries_;
};

}  // namespace kelomar
