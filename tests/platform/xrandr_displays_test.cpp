// SPDX-License-Identifier: Apache-2.0
#include "platform/xrandr_displays.h"

#include <gtest/gtest.h>
#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/layout_once_it_is.h"
#include "platform/print_remote_display.h"
#include "support/programs/child_process.h"
#include "support/programs/wedged_x_server.h"
#include "support/programs/xvfb.h"

namespace kelomar {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Layout = std::vector<RemoteDisplay>;

// Short enough that every time limit and retry passes within a test, long
// enough that a loaded machine's Xvfb answers within the limit.
constexpr XRandrDisplays::Timing kFastRandR{
    .queryLimit = 500ms, .retryStart = 10ms, .retryCeiling = 50ms};

// What "at once" means for a call that must not wait on the X server.
constexpr auto kPrompt = 100ms;

// How long `call` took. A call still waiting after a few seconds ends the
// test program: stuck on an X server, it would hold the test up for ever.
template <typename Call>
Clock::duration timeOf(Call call) {
    std::promise<void> returned;
    std::thread watchdog([done = returned.get_future()] {
        if (done.wait_for(5s) != std::future_status::ready) {
            std::fputs("a call that must not wait on the X server is still waiting\n", stderr);
            std::abort();
        }
    });
    const auto start = Clock::now();
    call();
    const auto took = Clock::now() - start;
    returned.set_value();
    watchdog.join();
    return took;
}

RemoteDisplay display(double x, double y, double width, double height, bool main) {
    return {x, y, width, height, main, std::nullopt, std::nullopt};
}

RemoteDisplay withPixels(RemoteDisplay display, double width, double height) {
    display.pixelWidth = width;
    display.pixelHeight = height;
    return display;
}

// Xvfb's one output shows the whole 1280x800 screen.
RemoteDisplay withScreenPixels(RemoteDisplay display) {
    return withPixels(display, 1280, 800);
}

const Layout kScreen = {withScreenPixels(display(0, 0, 1280, 800, true))};

void runXrandr(const test::Xvfb& xvfb, const std::vector<std::string>& arguments) {
    std::vector<std::string> command = {"xrandr", "--display", xvfb.display()};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ASSERT_EQ(test::runProgram(command, 10s).exitCode, 0);
}

TEST(XRandrDisplaysTest, IsEmptyWithoutAnXServer) {
    // ":65000" names a display no server here listens on.
    for (const char* name : {"", ":65000"}) {
        SCOPED_TRACE(name);
        XRandrDisplays displays(name, kFastRandR);
        EXPECT_TRUE(displays.displays().empty());
    }
}

struct MonitorCase {
    const char* name;
    // Arguments to one xrandr run, each monitor as --setmonitor NAME
    // W/MMWxH/MMH+X+Y OUTPUTS; a name starting with '*' is the primary.
    std::vector<std::string> xrandr;
    Layout expected;
};

std::vector<std::string> manyMonitors(int count) {
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.insert(arguments.end(),
                         {"--setmonitor", "m" + std::to_string(i),
                          "64/10x800/100+" + std::to_string(64 * i) + "+0", "none"});
    }
    return arguments;
}

Layout firstOfManyMonitors(int count) {
    Layout displays;
    for (int i = 0; i < count; ++i) {
        displays.push_back(display(64 * i, 0, 64, 800, i == 0));
    }
    return displays;
}

TEST(XRandrDisplaysTest, ReportsTheXRandRMonitorsOfDisplay) {
    const MonitorCase cases[] = {
        {"the screen as it starts", {}, kScreen},
        {"split in two, no primary: the first is main",
         {"--setmonitor", "left", "640/100x800/100+0+0", "screen",  //
          "--setmonitor", "right", "640/100x800/100+640+0", "none"},
         {withScreenPixels(display(0, 0, 640, 800, true)), display(640, 0, 640, 800, false)}},
        {"a monitor showing what another shows is a mirror",
         {"--setmonitor", "left", "640/100x800/100+0+0", "screen",   //
          "--setmonitor", "right", "640/100x800/100+640+0", "none",  //
          "--setmonitor", "mirror", "640/100x800/100+640+0", "none"},
         {withScreenPixels(display(0, 0, 640, 800, true)), display(640, 0, 640, 800, false)}},
        {"the primary is the origin, wherever it is",
         {"--setmonitor", "left", "640/100x800/100+0+0", "screen",  //
          "--setmonitor", "*right", "640/100x400/50+640+400", "none"},
         {display(0, 0, 640, 400, true), withScreenPixels(display(-640, -400, 640, 800, false))}},
        {"at most 16", manyMonitors(20), firstOfManyMonitors(16)},
    };
    for (const MonitorCase& c : cases) {
        SCOPED_TRACE(c.name);
        test::Xvfb xvfb;
        if (!xvfb.failure().empty()) {
            GTEST_SKIP() << xvfb.failure();
        }
        if (!c.xrandr.empty()) {
            runXrandr(xvfb, c.xrandr);
        }
        XRandrDisplays displays(xvfb.display(), kFastRandR);
        EXPECT_EQ(test::layoutOnceItIs(displays, c.expected), c.expected);
    }
}

TEST(XRandrDisplaysTest, FollowsChangesAsTheServerTellsThem) {
    test::Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        GTEST_SKIP() << xvfb.failure();
    }
    XRandrDisplays displays(xvfb.display(), kFastRandR);
    ASSERT_EQ(test::layoutOnceItIs(displays, kScreen), kScreen);

    runXrandr(xvfb, {"--setmonitor", "left", "640/100x800/100+0+0", "screen",  //
                     "--setmonitor", "right", "640/100x800/100+640+0", "none"});
    const Layout split = {withScreenPixels(display(0, 0, 640, 800, true)),
                          display(640, 0, 640, 800, false)};
    EXPECT_EQ(test::layoutOnceItIs(displays, split), split);

    runXrandr(xvfb, {"--delmonitor", "left", "--delmonitor", "right"});
    EXPECT_EQ(test::layoutOnceItIs(displays, kScreen), kScreen);

    // A new resolution: the screen shrinks with the output's mode.
    runXrandr(xvfb, {"--newmode", "small", "10", "800", "0", "0", "800", "600", "0", "0", "600"});
    runXrandr(xvfb, {"--addmode", "screen", "small"});
    runXrandr(xvfb, {"--output", "screen", "--mode", "small"});
    const Layout small = {withPixels(display(0, 0, 800, 600, true), 800, 600)};
    EXPECT_EQ(test::layoutOnceItIs(displays, small), small);
}

// Another client holding the X server grabbed: until it lets go (here, when
// destroyed), the server serves nobody else, as when the client that grabbed
// it hangs.
class ServerGrab {
  public:
    explicit ServerGrab(const std::string& display)
        : connection_(xcb_connect(display.c_str(), nullptr)) {
        xcb_grab_server(connection_);
        sync();
    }
    ~ServerGrab() { xcb_disconnect(connection_); }
    ServerGrab(const ServerGrab&) = delete;
    ServerGrab& operator=(const ServerGrab&) = delete;

    bool held() { return xcb_connection_has_error(connection_) == 0; }

    // Adds a monitor of no output, as xrandr --setmonitor NAME
    // W/0xH/0+X+Y none does; the server tells its other clients at once.
    void setMonitor(const std::string& name, std::int16_t x, std::int16_t y, std::uint16_t width,
                    std::uint16_t height) {
        xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
            connection_,
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr);
        ASSERT_NE(atom, nullptr);
        xcb_randr_monitor_info_t monitor{
            .name = atom->atom, .x = x, .y = y, .width = width, .height = height};
        std::free(atom);
        xcb_randr_set_monitor_request_t request{
            .window = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root};
        // Put together here: libxcb-randr 1.15's xcb_randr_set_monitor()
        // leaves the length of its last padding uninitialized. The first two
        // parts are XCB's to fill.
        iovec parts[6] = {{}, {}, {&request, sizeof request}, {}, {&monitor, sizeof monitor}, {}};
        xcb_protocol_request_t kind{
            .count = 4, .ext = &xcb_randr_id, .opcode = XCB_RANDR_SET_MONITOR, .isvoid = 1};
        xcb_send_request(connection_, 0, parts + 2, &kind);
        sync();
    }

  private:
    // Returns once the server has done every request sent before.
    void sync() {
        std::free(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    }

    xcb_connection_t* connection_;
};

TEST(XRandrDisplaysTest, AStuckServerEmptiesTheLayoutUntilItAnswersAgain) {
    test::Xvfb xvfb;
    if (!xvfb.failure().empty()) {
        GTEST_SKIP() << xvfb.failure();
    }
    XRandrDisplays displays(xvfb.display(), kFastRandR);
    ASSERT_EQ(test::layoutOnceItIs(displays, kScreen), kScreen);
    {
        ServerGrab grab(xvfb.display());
        ASSERT_TRUE(grab.held());
        // Nothing has changed: the layout is the one kept, not asked for.
        for (int i = 0; i < 20; ++i) {
            Layout layout;
            EXPECT_LT(timeOf([&] { layout = displays.displays(); }), kPrompt);
            EXPECT_EQ(layout, kScreen);
        }
        // Told of the change, the reading of the new layout waits in vain.
        grab.setMonitor("left", 0, 0, 640, 800);
        EXPECT_EQ(test::layoutOnceItIs(displays, {}), Layout{});
        EXPECT_LT(timeOf([&] { displays.displays(); }), kPrompt);
    }
    const Layout changed = {display(0, 0, 640, 800, true),
                            withScreenPixels(display(0, 0, 1280, 800, false))};
    EXPECT_EQ(test::layoutOnceItIs(displays, changed), changed);
}

TEST(XRandrDisplaysTest, AServerThatNeverAnswersGivesAnEmptyLayoutAndIsTriedAgain) {
    test::WedgedXServer wedged;
    ASSERT_FALSE(wedged.display().empty());
    XRandrDisplays displays(wedged.display(), kFastRandR);
    // The second connection comes once the first has had its time.
    ASSERT_TRUE(wedged.waitForClients(2, 10s));
    Layout layout = {display(1, 1, 1, 1, true)};
    EXPECT_LT(timeOf([&] { layout = displays.displays(); }), kPrompt);
    EXPECT_EQ(layout, Layout{});
}

TEST(XRandrDisplaysTest, StopsAtOnceWhileTheServerDoesNotAnswer) {
    test::WedgedXServer wedged;
    ASSERT_FALSE(wedged.display().empty());
    auto displays = std::make_unique<XRandrDisplays>(
        wedged.display(),
        XRandrDisplays::Timing{.queryLimit = 1h, .retryStart = 1h, .retryCeiling = 1h});
    ASSERT_TRUE(wedged.waitForClients(1, 10s));
    EXPECT_LT(timeOf([&] { displays.reset(); }), kPrompt);
}

// An Xvfb on a display number far above those servers take for themselves
// (the lowest free one), so that none takes it while this one is down.
std::unique_ptr<test::Xvfb> xvfbOnAHighDisplay() {
    std::unique_ptr<test::Xvfb> xvfb;
    for (int number = 700; number < 800 && (!xvfb || !xvfb->failure().empty()); ++number) {
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
            xvfb = std::make_unique<test::Xvfb>(":" + std::to_string(number));
        }
    }
    return xvfb;
}

TEST(XRandrDisplaysTest, FollowsTheServerAcrossARestart) {
    std::unique_ptr<test::Xvfb> xvfb = xvfbOnAHighDisplay();
    if (!xvfb || !xvfb->failure().empty()) {
        GTEST_SKIP() << (xvfb ? xvfb->failure() : "no display number free");
    }
    const std::string name = xvfb->display();
    XRandrDisplays displays(name, kFastRandR);
    ASSERT_EQ(test::layoutOnceItIs(displays, kScreen), kScreen);

    xvfb.reset();
    EXPECT_EQ(test::layoutOnceItIs(displays, {}), Layout{});

    xvfb = std::make_unique<test::Xvfb>(name);
    ASSERT_EQ(xvfb->failure(), "");
    EXPECT_EQ(test::layoutOnceItIs(displays, kScreen), kScreen);
}

}  // namespace
}  // namespace kelomar
