// SPDX-License-Identifier: Apache-2.0
#include "cluster/departures.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace kelomar::relay {
namespace {

// Node "a" forwards on links 1 and 2, says on link 3 that it stops, and
// forwards again on link 4 once back; node "b" forwards on link 2.
TEST(DeparturesTest, ADepartureReachesItsNodesEarlierLinksOnly) {
    Departures departures;
    std::vector<std::uint64_t> links;
    for (int i = 0; i < 4; ++i) {
        links.push_back(departures.nextLink());
    }
    ASSERT_EQ(links, (std::vector<std::uint64_t>{1, 2, 3, 4}));
    struct Case {
        std::string node;
        std::uint64_t link;
        bool departed;
    };
    const Case cases[] = {
        {"a", 1, true},  {"a", 2, true},  {"a", 3, false},
        {"a", 4, false}, {"b", 2, false}, {"c", 1, false},
    };
    std::vector<std::shared_ptr<const Forwarder>> before;
    for (const Case& c : cases) {
        before.push_back(departures.forwarder(c.node, c.link));
        EXPECT_FALSE(before.back()->departed()) << c.node << " " << c.link;
    }
    departures.depart("a", 3);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        // Open when the node departed, and opening after.
        EXPECT_EQ(before[i]->departed(), c.departed) << c.node << " " << c.link;
        EXPECT_EQ(departures.forwarder(c.node, c.link)->departed(), c.departed)
            << c.node << " " << c.link;
    }
    // A later departure takes the place of the earlier one.
    departures.depart("a", 5);
    EXPECT_TRUE(before[3]->departed());
}

}  // namespace
}  // namespace kelomar::relay
