// SPDX-License-Identifier: Apache-2.0
#include "platform/display_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "platform/print_remote_display.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Layout = std::vector<RemoteDisplay>;

// Checks how DisplayWatch runs the connection function it is given: a layout stays readable while
// the connection that published it lasts and is gone when the next one runs, and destroying the
// watch wakes a connection blocked on its descriptor. The function runs apart from the test's
// thread, so a Turns object passes control between them in numbered steps.
const Layout kLayout = {{.x = 0, .y = 0, .width = 800, .height = 600, .main = true}};

// Steps the test and the watch's thread take in turn.
class Turns {
  public:
    void reach(int step) {
        std::lock_guard lock(mutex_);
        step_ = step;
        changed_.notify_all();
    }
    bool waitFor(int step) {
        std::unique_lock lock(mutex_);
        // A later step also satisfies the wait, so a step reached before anyone waits is not lost.
        // The limit turns a stalled watch into a failure instead of a hang.
        return changed_.wait_for(lock, 10s, [&] { return step_ >= step; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int step_ = 0;
};

TEST(DisplayWatchTest, KeepsWhatAConnectionPublishedUntilItEndsThenConnectsAgain) {
    Turns turns;
    int connections = 0;
    // Starts with a value, so that finding it empty at the end shows that the second connection
    // did read an empty layout.
    std::optional<Layout> seenBySecond = kLayout;
    DisplayWatch watch({.queryLimit = 1s, .retryStart = 1ms, .retryCeiling = 1ms},
                       [&](int, const DisplayWatch::Publish& publish) {
                           if (++connections == 1) {
                               publish(kLayout);
                               turns.reach(1);
                               // Keeps the first connection open while the test reads the layout;
                               // returning ends it.
                               turns.waitFor(2);
                               return DisplayWatch::End::reconnect;
                           }
                           // Step 2 came after the watch's constructor had returned, so `watch`
                           // can be used here.
                           seenBySecond = watch.layout();
                           turns.reach(3);
                           return DisplayWatch::End::stop;
                       });
    ASSERT_TRUE(turns.waitFor(1));
    EXPECT_EQ(watch.layout(), kLayout);
    turns.reach(2);
    ASSERT_TRUE(turns.waitFor(3));
    EXPECT_EQ(seenBySecond, std::nullopt);
}

TEST(DisplayWatchTest, DestructionWakesAConnectionThatWaitsOnItsServer) {
    Turns turns;
    bool woken = false;
    std::optional<DisplayWatch> watch;
    // With each time at an hour, a destruction that takes less than a second cannot be owed to a
    // limit running out.
    watch.emplace(DisplayWatchTiming{.queryLimit = 1h, .retryStart = 1h, .retryCeiling = 1h},
                  [&](int wake, const DisplayWatch::Publish&) {
                      turns.reach(1);
                      pollfd fd{wake, POLLIN, 0};
                      // Polls without a time-out, so the wake descriptor is what has to end the
                      // wait.
                      woken = ::poll(&fd, 1, -1) == 1;
                      return DisplayWatch::End::reconnect;
                  });
    ASSERT_TRUE(turns.waitFor(1));
    const auto start = Clock::now();
    watch.reset();
    EXPECT_LT(Clock::now() - start, 1s);
    EXPECT_TRUE(woken);
}

}  // namespace
}  // namespace kelomar
