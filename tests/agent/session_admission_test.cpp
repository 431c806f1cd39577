#include "agent/session_admission.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelomar {
namespace {

using Strings = std::vector<std::string>;

TEST(SessionAdmission, PendingConnectionsNeverCostAProvenSlot) {
    SessionAdmission admission({.maxProven = 2, .maxPending = 3, .maxPendingPerSource = 2});
    struct Step {
        const char* what;
        std::string id;
        std::string source;
        bool admitted;
        Strings displaced;
    };
    const Step steps[] = {
        {"a first pending one", "a1", "10.0.0.1", true, {}},
        {"a second from the same source", "a2", "10.0.0.1", true, {}},
        {"a third from it displaces its oldest", "a3", "10.0.0.1", true, {"a1"}},
        {"another source still fits", "b1", "10.0.0.2", true, {}},
        {"past the bound in all, the oldest of all goes", "c1", "10.0.0.3", true, {"a2"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const SessionAdmission::Admitted result = admission.admit(step.id, step.source);
        EXPECT_EQ(result.admitted, step.admitted);
        EXPECT_EQ(result.displaced, step.displaced);
    }
    EXPECT_EQ(admission.pending(), 3u);

    // Proven sessions leave the pending bounds, up to their own limit.
    EXPECT_TRUE(admission.prove("b1"));
    EXPECT_TRUE(admission.prove("c1"));
    EXPECT_FALSE(admission.prove("a3"));  // both proven slots are taken
    EXPECT_FALSE(admission.prove("a1"));  // displaced: no longer known
    EXPECT_EQ(admission.proven(), 2u);

    // A full house refuses newcomers without displacing anyone.
    const SessionAdmission::Admitted refused = admission.admit("d1", "10.0.0.4");
    EXPECT_FALSE(refused.admitted);
    EXPECT_EQ(refused.displaced, Strings{});

    admission.remove("b1");
    EXPECT_TRUE(admission.admit("d1", "10.0.0.4").admitted);
    EXPECT_TRUE(admission.prove("d1"));
}

}  // namespace
}  // namespace kelomar
