// SPDX-License-Identifier: Apache-2.0
#include "platform/xrandr_screen.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace kelomar {
namespace {

constexpr int kMaxMonitors = 16;

using Clock = XConnection::Clock;
using Resources = xcb_randr_get_screen_resources_current_reply_t;

// `failure` unless it only says the server refused a request.
std::optional<XFailure> brokenOnly(XFailure failure) {
    return failure == XFailure::rejected ? std::nullopt : std::optional(failure);
}

// Gives `display` the pixel size of the current mode of the CRTC showing
// `output`, in the monitor's orientation. A request the server answers with
// an error leaves the size unknown (a CRTC removed between two queries, say;
// the change brings another reading): only a failure of the connection is
// returned.
std::optional<XFailure> addPixelSize(XConnection& connection, const Resources& resources,
                                     xcb_randr_output_t output, Clock::time_point deadline,
                                     RemoteDisplay& display) {
    xcb_connection_t* c = connection.get();
    auto outputInfo = connection.reply<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(c, output, resources.config_timestamp), deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&outputInfo)) {
        return brokenOnly(*failure);
    }
    const xcb_randr_crtc_t crtcId = std::get<0>(outputInfo)->crtc;
    if (crtcId == XCB_NONE) {
        return std::nullopt;
    }
    auto crtcInfo = connection.reply<xcb_randr_get_crtc_info_reply_t>(
        xcb_randr_get_crtc_info(c, crtcId, resources.config_timestamp), deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&crtcInfo)) {
        return brokenOnly(*failure);
    }
    const xcb_randr_get_crtc_info_reply_t& crtc = *std::get<0>(crtcInfo);
    const xcb_randr_mode_info_t* begin = xcb_randr_get_screen_resources_current_modes(&resources);
    const xcb_randr_mode_info_t* end =
        begin + xcb_randr_get_screen_resources_current_modes_length(&resources);
    const xcb_randr_mode_info_t* mode = std::find_if(
        begin, end,
        [&](const xcb_randr_mode_info_t& candidate) { return candidate.id == crtc.mode; });
    if (crtc.mode == XCB_NONE || mode == end) {
        return std::nullopt;
    }
    // Modes are in the panel's own orientation; a quarter-turned CRTC shows
    // them on its side.
    const bool sideways =
        (crtc.rotation & (XCB_RANDR_ROTATION_ROTATE_90 | XCB_RANDR_ROTATION_ROTATE_270)) != 0;
    display.pixelWidth = sideways ? mode->height : mode->width;
    display.pixelHeight = sideways ? mode->width : mode->height;
    return std::nullopt;
}

bool sameRectangle(const xcb_randr_monitor_info_t& a, const xcb_randr_monitor_info_t& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

std::variant<XRandrScreen, XFailure> XRandrScreen::open(const std::string& displayName, int wake,
                                                        std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    auto opened = XConnection::open(displayName, wake, deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&opened)) {
        return *failure;
    }
    XConnection& connection = std::get<XConnection>(opened);
    xcb_connection_t* c = connection.get();

    // XCB learns an extension's codes the first time one of its requests goes
    // out, from a reply it waits for without a limit. Asked for here, that
    // reply is in once the answer to any later request is: replies come in
    // order.
    xcb_prefetch_extension_data(c, &xcb_randr_id);
    auto later = connection.reply<xcb_get_input_focus_reply_t>(xcb_get_input_focus(c), deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&later)) {
        return *failure;
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr == nullptr || randr->present == 0) {
        return XFailure::noMonitors;
    }
    auto version = connection.reply<xcb_randr_query_version_reply_t>(
        xcb_randr_query_version(c, 1, 5), deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&version)) {
        return *failure;
    }
    const auto& v = *std::get<0>(version);
    if (std::pair(v.major_version, v.minor_version) <
        std::pair<std::uint32_t, std::uint32_t>(1, 5)) {
        return XFailure::noMonitors;
    }

    // RandR tells of changes to the screen, its CRTCs and outputs; monitors
    // that clients set or delete are told only by a ConfigureNotify of the
    // root window.
    const std::uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, connection.root(), XCB_CW_EVENT_MASK, &structure);
    xcb_randr_select_input(c, connection.root(),
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
    return XRandrScreen(std::move(connection));
}

std::variant<std::vector<RemoteDisplay>, XFailure> XRandrScreen::layout(
    std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    xcb_connection_t* c = connection_.get();
    const auto monitorsAsked = xcb_randr_get_monitors(c, connection_.root(), 1);
    const auto resourcesAsked = xcb_randr_get_screen_resources_current(c, connection_.root());

    auto monitors = connection_.reply<xcb_randr_get_monitors_reply_t>(monitorsAsked, deadline);
    if (const XFailure* failure = std::get_if<XFailure>(&monitors)) {
        return *failure;
    }
    // Without the resources the layout goes out without pixel sizes.
    auto resourcesOrFailure = connection_.reply<Resources>(resourcesAsked, deadline);
    const XFailure* resourcesFailure = std::get_if<XFailure>(&resourcesOrFailure);
    if (resourcesFailure != nullptr && *resourcesFailure != XFailure::rejected) {
        return *resourcesFailure;
    }
    const Resources* resources =
        resourcesFailure != nullptr ? nullptr : std::get<0>(resourcesOrFailure).get();

    std::vector<const xcb_randr_monitor_info_t*> shown;
    xcb_randr_monitor_info_iterator_t monitor =
        xcb_randr_get_monitors_monitors_iterator(std::get<0>(monitors).get());
    for (int i = 0; monitor.rem > 0 && i < kMaxMonitors;
         ++i, xcb_randr_monitor_info_next(&monitor)) {
        if (std::none_of(shown.begin(), shown.end(), [&](const xcb_randr_monitor_info_t* earlier) {
                return sameRectangle(*earlier, *monitor.data);
            })) {
            shown.push_back(monitor.data);
        }
    }
    if (shown.empty()) {
        return std::vector<RemoteDisplay>();
    }
    auto primary = std::find_if(shown.begin(), shown.end(),
                                [](const xcb_randr_monitor_info_t* m) { return m->primary != 0; });
    const xcb_randr_monitor_info_t* main = primary != shown.end() ? *primary : shown.front();

    std::vector<RemoteDisplay> layout;
    for (const xcb_randr_monitor_info_t* m : shown) {
        // X has no points: the logical size is the pixel size of the monitor.
        RemoteDisplay remote{.x = static_cast<double>(m->x - main->x),
                             .y = static_cast<double>(m->y - main->y),
                             .width = static_cast<double>(m->width),
                             .height = static_cast<double>(m->height),
                             .main = m == main};
        if (resources != nullptr && m->nOutput > 0) {
            if (std::optional<XFailure> failure =
                    addPixelSize(connection_, *resources, xcb_randr_monitor_info_outputs(m)[0],
                                 deadline, remote)) {
                return *failure;
            }
        }
        layout.push_back(remote);
    }
    return layout;
}

}  // namespace kelomar
