// XRandR monitors of $DISPLAY as the display layout.
//
// Each call opens its own connection and closes it before returning, so calls
// on different threads share no Display; Xlib 1.8 and later (required by the
// build) initialise its own thread support for the little global state left.
// Nothing process-wide is installed: both of Xlib's fatal paths are disarmed
// per connection instead (see openQuietly).

#include "platform/xrandr_displays.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>

// Last: Xlibint.h defines min and max as macros.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/extensions/Xrandr.h>

namespace kelomar {
namespace {

constexpr int kMaxMonitors = 16;

// A per-connection error hook that tells Xlib the error was handled, so a
// failed request (say, a CRTC removed between two queries) returns nothing
// instead of reaching the process-wide handler, which by default exits.
int swallowError(Display*, xError*, XExtCodes*, int* result) {
    *result = 0;
    return True;
}

// Returning instead of exiting leaves the broken connection failing every
// later request, which the queries below already treat as "unknown".
void ignoreConnectionLoss(Display*, void*) {}

struct DisplayCloser {
    void operator()(Display* display) const { XCloseDisplay(display); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

template <typename T, auto kFree>
struct XFreer {
    void operator()(T* pointer) const { kFree(pointer); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, XFreer<XRRMonitorInfo, XRRFreeMonitors>>;
using ResourcesPtr =
    std::unique_ptr<XRRScreenResources, XFreer<XRRScreenResources, XRRFreeScreenResources>>;
using OutputPtr = std::unique_ptr<XRROutputInfo, XFreer<XRROutputInfo, XRRFreeOutputInfo>>;
using CrtcPtr = std::unique_ptr<XRRCrtcInfo, XFreer<XRRCrtcInfo, XRRFreeCrtcInfo>>;

DisplayPtr openQuietly() {
    DisplayPtr display(XOpenDisplay(nullptr));
    if (!display) {
        return display;
    }
    XSetIOErrorExitHandler(display.get(), ignoreConnectionLoss, nullptr);
    // A private pseudo-extension is Xlib's way to hook errors of one
    // connection; the codes belong to the display and are freed with it.
    XExtCodes* codes = XAddExtension(display.get());
    if (codes == nullptr) {
        return nullptr;
    }
    XESetError(display.get(), codes->extension, swallowError);
    return display;
}

// Monitors exist from RandR 1.5 on.
bool hasMonitors(Display* display) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    return XRRQueryExtension(display, &eventBase, &errorBase) &&
           XRRQueryVersion(display, &major, &minor) && std::pair(major, minor) >= std::pair(1, 5);
}

// The pixel size of the current mode of the CRTC showing `output`, in the
// monitor's orientation.
std::optional<std::pair<unsigned, unsigned>> modeSize(Display* display,
                                                      XRRScreenResources* resources,
                                                      RROutput output) {
    OutputPtr outputInfo(XRRGetOutputInfo(display, resources, output));
    if (!outputInfo || outputInfo->crtc == None) {
        return std::nullopt;
    }
    CrtcPtr crtc(XRRGetCrtcInfo(display, resources, outputInfo->crtc));
    if (!crtc || crtc->mode == None) {
        return std::nullopt;
    }
    const XRRModeInfo* begin = resources->modes;
    const XRRModeInfo* end = begin + resources->nmode;
    const XRRModeInfo* mode = std::find_if(
        begin, end, [&](const XRRModeInfo& candidate) { return candidate.id == crtc->mode; });
    if (mode == end) {
        return std::nullopt;
    }
    // Modes are in the panel's own orientation; a quarter-turned CRTC shows
    // them on its side.
    if (crtc->rotation & (RR_Rotate_90 | RR_Rotate_270)) {
        return std::pair(mode->height, mode->width);
    }
    return std::pair(mode->width, mode->height);
}

bool sameRectangle(const XRRMonitorInfo& a, const XRRMonitorInfo& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::vector<RemoteDisplay> xrandrDisplays() {
    DisplayPtr display = openQuietly();
    if (!display || !hasMonitors(display.get())) {
        return {};
    }
    const Window root = DefaultRootWindow(display.get());
    int count = 0;
    MonitorsPtr monitors(XRRGetMonitors(display.get(), root, True, &count));
    if (!monitors || count <= 0) {
        return {};
    }
    ResourcesPtr resources(XRRGetScreenResourcesCurrent(display.get(), root));

    std::vector<const XRRMonitorInfo*> shown;
    for (int i = 0; i < count && i < kMaxMonitors; ++i) {
        const XRRMonitorInfo& monitor = monitors.get()[i];
        if (std::none_of(shown.begin(), shown.end(), [&](const XRRMonitorInfo* earlier) {
                return sameRectangle(*earlier, monitor);
            })) {
            shown.push_back(&monitor);
        }
    }
    auto primary = std::find_if(shown.begin(), shown.end(),
                                [](const XRRMonitorInfo* monitor) { return monitor->primary; });
    const XRRMonitorInfo* main = primary != shown.end() ? *primary : shown.front();

    std::vector<RemoteDisplay> layout;
    for (const XRRMonitorInfo* monitor : shown) {
        // X has no points: the logical size is the pixel size of the monitor.
        RemoteDisplay remote{.x = static_cast<double>(monitor->x - main->x),
                             .y = static_cast<double>(monitor->y - main->y),
                             .width = static_cast<double>(monitor->width),
                             .height = static_cast<double>(monitor->height),
                             .main = monitor == main};
        if (resources && monitor->noutput > 0) {
            if (auto size = modeSize(display.get(), resources.get(), monitor->outputs[0])) {
                remote.pixelWidth = size->first;
                remote.pixelHeight = size->second;
            }
        }
        layout.push_back(remote);
    }
    return layout;
}

}  // namespace kelomar
