#include "platform/xrandr_displays.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

#include "platform/scoped_environment.h"
#include "support/child_process.h"
#include "support/xvfb.h"

namespace kelomar {

// For readable failures.
void PrintTo(const RemoteDisplay& display, std::ostream* out) {
    *out << "{" << display.x << "," << display.y << " " << display.width << "x" << display.height
         << (display.main ? " main" : "");
    if (display.pixelWidth && display.pixelHeight) {
        *out << " pixels " << *display.pixelWidth << "x" << *display.pixelHeight;
    }
    *out << "}";
}

namespace {

TEST(XRandrDisplaysTest, IsEmptyWithoutAnXServer) {
    // ":65000" names a display no server here listens on.
    for (const char* display : {static_cast<const char*>(nullptr), "", ":65000"}) {
        SCOPED_TRACE(display != nullptr ? display : "unset");
        test::ScopedEnvironment environment("DISPLAY", display);
        EXPECT_TRUE(xrandrDisplays().empty());
    }
}

RemoteDisplay display(double x, double y, double width, double height, bool main) {
    return {x, y, width, height, main, std::nullopt, std::nullopt};
}

// Xvfb's one output shows the whole 1280x800 screen.
RemoteDisplay withScreenPixels(RemoteDisplay display) {
    display.pixelWidth = 1280;
    display.pixelHeight = 800;
    return display;
}

struct MonitorCase {
    const char* name;
    // Arguments to one xrandr run, each monitor as --setmonitor NAME
    // W/MMWxH/MMH+X+Y OUTPUTS; a name starting with '*' is the primary.
    std::vector<std::string> xrandr;
    std::vector<RemoteDisplay> expected;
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

std::vector<RemoteDisplay> firstOfManyMonitors(int count) {
    std::vector<RemoteDisplay> displays;
    for (int i = 0; i < count; ++i) {
        displays.push_back(display(64 * i, 0, 64, 800, i == 0));
    }
    return displays;
}

TEST(XRandrDisplaysTest, ReportsTheXRandRMonitorsOfDisplay) {
    const MonitorCase cases[] = {
        {"the screen as it starts", {}, {withScreenPixels(display(0, 0, 1280, 800, true))}},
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
            std::vector<std::string> command = {"xrandr", "--display", xvfb.display()};
            command.insert(command.end(), c.xrandr.begin(), c.xrandr.end());
            ASSERT_EQ(test::runProgram(command, std::chrono::seconds(10)).exitCode, 0);
        }
        test::ScopedEnvironment environment("DISPLAY", xvfb.display().c_str());
        EXPECT_EQ(xrandrDisplays(), c.expected);
    }
}

}  // namespace
}  // namespace kelomar
