// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland_displays.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <ostream>

#include "platform/desktop_displays.h"
#include "platform/file_descriptor.h"
#include "platform/layout_once_it_is.h"
#include "platform/logical_output.h"
#include "platform/print_remote_display.h"
#include "support/environment/temp_folder.h"
#include "support/programs/headless_sway.h"
#include "support/programs/xvfb.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Layout = std::vector<RemoteDisplay>;

// Short enough that every retry passes within a test; the query limit leaves
// a loaded machine's compositor time to answer.
constexpr WaylandDisplays::Timing kFastWayland{
    .queryLimit = 2s, .retryStart = 10ms, .retryCeiling = 50ms};

// Two outputs side by side: a plain one, and a larger panel at scale 2.
constexpr const char* kTwoOutputs =
    "output HEADLESS-1 resolution 1280x800 position 0 0 scale 1\n"
    "output HEADLESS-2 resolution 1920x1080 position 1280 0 scale 2\n";

// Places and sizes are in logical points. Scale 2 turns the panel's 1920x1080 pixels into 960x540
// points, while pixelWidth and pixelHeight keep the full count. The first output is main because
// it lies at the origin.
const Layout kTwoOutputsLayout = {
    {.x = 0,
     .y = 0,
     .width = 1280,
     .height = 800,
     .main = true,
     .pixelWidth = 1280,
     .pixelHeight = 800},
    {.x = 1280, .y = 0, .width = 960, .height = 540, .pixelWidth = 1920, .pixelHeight = 1080}};

// Checks displaysOf on plain data, so these rules are tested without a compositor. The tests below
// see the same rules through a running one.
TEST(LogicalOutputTest, MapsOutputsToTheDisplayReport) {
    struct Case {
        const char* name;
        std::vector<LogicalOutput> outputs;
        Layout expected;
    };
    // With no output at the origin, the first one's place is subtracted from all: from 100,50 and
    // 900,0 come 0,0 and 800,-50. Of two outputs with the same place and size the one listed first
    // stays, even though their pixel counts differ.
    const Case cases[] = {
        {"none", {}, {}},
        {"the output at the origin is main, wherever it is listed",
         {{.x = -1920, .y = 0, .width = 1920, .height = 1080},
          {.x = 0, .y = 0, .width = 1440, .height = 900, .pixelWidth = 2880, .pixelHeight = 1800}},
         {{.x = -1920, .y = 0, .width = 1920, .height = 1080},
          {.x = 0,
           .y = 0,
           .width = 1440,
           .height = 900,
           .main = true,
           .pixelWidth = 2880,
           .pixelHeight = 1800}}},
        {"none at the origin: the first is main and the origin moves to it",
         {{.x = 100, .y = 50, .width = 800, .height = 600},
          {.x = 900, .y = 0, .width = 640, .height = 480}},
         {{.x = 0, .y = 0, .width = 800, .height = 600, .main = true},
          {.x = 800, .y = -50, .width = 640, .height = 480}}},
        {"a mirror and an output of no size are left out",
         {{.x = 0, .y = 0, .width = 1280, .height = 800},
          {.x = 0, .y = 0, .width = 1280, .height = 800, .pixelWidth = 2560, .pixelHeight = 1600},
          {.x = 1280, .y = 0, .width = 0, .height = 0}},
         {{.x = 0, .y = 0, .width = 1280, .height = 800, .main = true}}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(displaysOf(c.outputs), c.expected) << c.name;
    }

    std::vector<LogicalOutput> many;
    // Twenty outputs go in and sixteen come out. They are the first sixteen in the order given, so
    // the last one kept has index 15 and lies at x = 1500.
    for (int i = 0; i < 20; ++i) {
        many.push_back({.x = i * 100, .y = 0, .width = 100, .height = 100});
    }
    const Layout sixteen = displaysOf(many);
    ASSERT_EQ(sixteen.size(), 16u);
    EXPECT_TRUE(sixteen.front().main);
    EXPECT_EQ(sixteen.back().x, 1500);
}

TEST(WaylandDisplaysTest, ReportsTheCompositorsOutputsInLogicalPoints) {
    test::HeadlessSway sway(2, kTwoOutputs);
    if (!sway.failure().empty()) {
        GTEST_SKIP() << sway.failure();
    }
    // Declared after sway, so it is destroyed first, while the compositor is still running.
    WaylandDisplays displays(sway.socket(), kFastWayland);
    // Polls because the layout may not be known right after construction. On a timeout the last
    // layout seen is compared, so the failure prints what was reported instead.
    EXPECT_EQ(test::layoutOnceItIs(displays, kTwoOutputsLayout), kTwoOutputsLayout);
}

TEST(WaylandDisplaysTest, FollowsOutputsAddedMovedTurnedAndMirrored) {
    test::HeadlessSway sway(2, kTwoOutputs);
    if (!sway.failure().empty()) {
        GTEST_SKIP() << sway.failure();
    }
    WaylandDisplays displays(sway.socket(), kFastWayland);
    // An assertion, since the steps below only mean something once the starting layout has been
    // reported.
    ASSERT_EQ(test::layoutOnceItIs(displays, kTwoOutputsLayout), kTwoOutputsLayout);

    // An output plugged in at run time, placed to the left: the main display
    // stays the one at the origin.
    ASSERT_TRUE(sway.command("create_output"));
    // The output exists before this command places it, so a layout with it somewhere else may be
    // seen in between. Polling for the final one lets such steps pass.
    ASSERT_TRUE(sway.command("output HEADLESS-3 resolution 1024x768 position -1024 100"));
    Layout three = kTwoOutputsLayout;
    // Goes at the end although it lies leftmost: the comparison is by order, and the new output is
    // expected after the earlier ones. Its main flag stays false.
    three.push_back({.x = -1024,
                     .y = 100,
                     .width = 1024,
                     .height = 768,
                     .pixelWidth = 1024,
                     .pixelHeight = 768});
    EXPECT_EQ(test::layoutOnceItIs(displays, three), three);

    // Turned a quarter: its sides swap, in points and in pixels.
    ASSERT_TRUE(sway.command("output HEADLESS-3 transform 90"));
    // 1024x768 becomes 768x1024, and the place at -1024,100 stays. Scale is 1 here, so points and
    // pixels are the same numbers.
    three.back() = {
        .x = -1024, .y = 100, .width = 768, .height = 1024, .pixelWidth = 768, .pixelHeight = 1024};
    EXPECT_EQ(test::layoutOnceItIs(displays, three), three);

    // Showing what the first output shows: a mirror, left out.
    ASSERT_TRUE(
        sway.command("output HEADLESS-3 transform normal resolution 1280x800 position 0 0"));
    EXPECT_EQ(test::layoutOnceItIs(displays, kTwoOutputsLayout), kTwoOutputsLayout);
}

// Runs an X server and a compositor side by side with different layouts, so that the one reported
// tells which source DesktopDisplays used.
TEST(DesktopDisplaysTest, TheCompositorIsTheTruthWhileItAnswersXOtherwise) {
    test::Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        GTEST_SKIP() << xvfb.failure();
    }
    auto sway = std::make_unique<test::HeadlessSway>(2, kTwoOutputs);
    if (!sway->failure().empty()) {
        GTEST_SKIP() << sway->failure();
    }
    const std::filesystem::path socket = sway->socket();
    // Both sources get the short timing, so the change from one to the other fits well within the
    // ten seconds that layoutOnceItIs waits.
    DesktopDisplays desktop(std::make_unique<WaylandDisplays>(socket, kFastWayland),
                            std::make_unique<XRandrDisplays>(xvfb.display(), kFastWayland));
    EXPECT_EQ(test::layoutOnceItIs(desktop, kTwoOutputsLayout), kTwoOutputsLayout);

    // The session's compositor gone: X's one screen.
    sway->stop();
    // Equal to the first entry of kTwoOutputsLayout, so it is the missing second display that
    // shows the change to X.
    const Layout xScreen = {{.x = 0,
                             .y = 0,
                             .width = 1280,
                             .height = 800,
                             .main = true,
                             .pixelWidth = 1280,
                             .pixelHeight = 800}};
    // Waits again, because the loss of the compositor need not be noticed by the time stop()
    // returns.
    EXPECT_EQ(test::layoutOnceItIs(desktop, xScreen), xScreen);
}

TEST(WaylandDisplaysTest, ACompositorThatNeverAnswersGivesNoLayoutAndStopsAtOnce) {
    // A socket that takes connections and never answers.
    test::TempFolder folder;
    const std::string path = (folder.path() / "wayland-9").string();
    FileDescriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    // The address was zeroed above, so the path copied in next is followed by a NUL without one
    // being added.
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    // The kernel completes connections to a listening socket without accept() being called. The
    // client therefore finds itself connected, and no answer ever comes.
    ASSERT_EQ(::listen(listener.get(), 8), 0);

    // Optional so that the test can choose the moment of destruction and time it.
    std::optional<WaylandDisplays> displays;
    // With an hour for every limit, no timeout or retry can end the wait during the test. A quick
    // stop must then come from the destruction itself.
    displays.emplace(
        path, WaylandDisplays::Timing{.queryLimit = 1h, .retryStart = 1h, .retryCeiling = 1h});
    // Connected, and waiting for the answer to its first request.
    pollfd waiting{listener.get(), POLLIN, 0};
    // A listening socket becomes readable when a connection is waiting to be accepted. Without
    // this wait, up to five seconds, the object could be destroyed before it had connected, and
    // the stop would be timed in the wrong state.
    ASSERT_EQ(::poll(&waiting, 1, 5000), 1);
    EXPECT_FALSE(displays->layout());
    const auto start = Clock::now();
    displays.reset();
    // One second is generous for a stop that waits for nothing, and far from the hour a destructor
    // would take if it sat out the query limit.
    EXPECT_LT(Clock::now() - start, 1s);
}

}  // namespace
}  // namespace kelomar
