// SPDX-License-Identifier: Apache-2.0
#include "agent/session_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelomar {
namespace {

using Strings = std::vector<std::string>;

// Runs scripted sequences of connections through the admission rules and compares, after each
// step, whether it was let through and which older ids it pushed out. A connection moves from
// admitted (waiting) to answered to proven, and the order of the steps matters because
// displacement goes by age. The first test is about the waiting bounds and the proven limit, the
// second about how answered connections compete for the proven slots.
TEST(SessionAdmission, WaitingConnectionsNeverCostAProvenSlot) {
    SessionAdmission admission({.maxProven = 2, .maxWaiting = 3, .maxWaitingPerSource = 2});
    struct Step {
        const char* what;
        std::string id;
        std::string source;
        bool admitted;
        Strings displaced;
    };
    // With two places per source and three in all, a3 pushes out a1, leaving a2 and a3. Then b1
    // makes three, and c1 would be a fourth, so a2, the oldest left, goes although its source is
    // within its own bound.
    const Step steps[] = {
        {"a first waiting one", "a1", "10.0.0.1", true, {}},
        {"a second from the same source", "a2", "10.0.0.1", true, {}},
        {"a third from it displaces its oldest", "a3", "10.0.0.1", true, {"a1"}},
        {"another source still fits", "b1", "10.0.0.2", true, {}},
        {"past the bound in all, the oldest of all goes", "c1", "10.0.0.3", true, {"a2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const SessionAdmission::Decision result = admission.admit(step.id, step.source);
        EXPECT_EQ(result.admitted, step.admitted);
        EXPECT_EQ(result.displaced, step.displaced);
    }
    // Left waiting are a3, b1 and c1.
    EXPECT_EQ(admission.waiting(), 3u);

    // Proven sessions leave the waiting bounds, up to their own limit.
    EXPECT_TRUE(admission.answer("b1").admitted);
    EXPECT_TRUE(admission.prove("b1"));
    EXPECT_TRUE(admission.answer("c1").admitted);
    EXPECT_TRUE(admission.prove("c1"));
    EXPECT_FALSE(admission.answer("a3").admitted);  // both proven slots are taken
    EXPECT_FALSE(admission.prove("a1"));            // displaced: no longer known
    EXPECT_EQ(admission.proven(), 2u);

    // A full house refuses newcomers without displacing anyone.
    const SessionAdmission::Decision refused = admission.admit("d1", "10.0.0.4");
    // Only a3 is waiting here, so the refusal comes from the two proven slots and not from the
    // waiting bounds.
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.displaced, Strings{});

    // Removing a proven session frees its slot: proven drops from two to one, and the id refused a
    // moment ago can go all the way.
    admission.remove("b1");
    EXPECT_TRUE(admission.admit("d1", "10.0.0.4").admitted);
    EXPECT_TRUE(admission.answer("d1").admitted);
    EXPECT_TRUE(admission.prove("d1"));
}

// Every answered connection holds one to the VNC server: proven and
// answered ones never pass the proven limit, an answered one gives way only
// to a later answered one, and a proven one to nothing.
TEST(SessionAdmission, AnsweredConnectionsShareTheSlotsOfProvenOnes) {
    SessionAdmission admission({.maxProven = 2, .maxWaiting = 3, .maxWaitingPerSource = 2});
    enum class Op { admit, answer, prove };
    struct Step {
        const char* what;
        Op op;
        std::string id;
        bool admitted;
        // The defaults let a row leave out what it doesn't need: nothing displaced, and the relay
        // as the source.
        Strings displaced = {};
        std::string source = "relay";
    };
    // Once answered, the owner no longer counts against the two waiting places of its source,
    // which is why r1 and r2 both fit. Later the proven owner and the answered a1 fill both slots,
    // so answering r4 must push out a1.
    const Step steps[] = {
        {"the owner comes through the relay", Op::admit, "owner", true},
        {"its message 1 opens", Op::answer, "owner", true},
        {"announcements come while it finishes", Op::admit, "r1", true},
        {"up to the bound of its source", Op::admit, "r2", true},
        {"past it, a waiting one goes, not the owner", Op::admit, "r3", true, {"r1"}},
        {"and again", Op::admit, "r4", true, {"r2"}},
        {"another source", Op::admit, "a1", true, {}, "10.0.0.1"},
        {"past the bound in all, the oldest waiting one",
         Op::admit,
         "a2",
         true,
         {"r3"},
         "10.0.0.1"},
        {"the owner proves itself", Op::prove, "owner", true},
        {"one answered beside it", Op::answer, "a1", true},
        {"past the slots, the one answered first goes, though admitted after",
         Op::answer,
         "r4",
         true,
         {"a1"}},
        {"a displaced one cannot prove itself", Op::prove, "a1", false},
        {"one waits", Op::admit, "w1", true, {}, "10.0.0.2"},
        {"the last slot is proven", Op::prove, "r4", true},
        {"with every slot proven, message 1 gets no answer", Op::answer, "w1", false},
        {"nor does a new connection get in", Op::admit, "z1", false, {}, "10.0.0.3"},
        {"a waiting one was never answered", Op::prove, "a2", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        SessionAdmission::Decision result;
        switch (step.op) {
            case Op::admit:
                result = admission.admit(step.id, step.source);
                break;
            case Op::answer:
                result = admission.answer(step.id);
                break;
            case Op::prove:
                // Proving yields only a yes or no, so the displaced list stays empty and such rows
                // must expect none.
                result.admitted = admission.prove(step.id);
                break;
        }
        EXPECT_EQ(result.admitted, step.admitted);
        EXPECT_EQ(result.displaced, step.displaced);
    }
    // The owner and r4 are proven; a1 was displaced while answered, and r4 left the answered count
    // when it was proven.
    EXPECT_EQ(admission.proven(), 2u);
    EXPECT_EQ(admission.answered(), 0u);
}

}  // namespace
}  // namespace kelomar
