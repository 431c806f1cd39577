// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland_displays.h"

#include <utility>
#include <variant>

#include "platform/wayland_connection.h"
#include "platform/wayland_outputs.h"

namespace kelomar {
namespace {

// Follows one connection to the compositor until it fails; the failure says
// why it ended.
WaylandFailure follow(const std::filesystem::path& socket, std::chrono::milliseconds queryLimit,
                      int wake, const DisplayWatch::Publish& publish) {
    auto opened = WaylandConnection::open(socket, wake);
    if (const WaylandFailure* failure = std::get_if<WaylandFailure>(&opened)) {
        return *failure;
    }
    WaylandConnection& connection = std::get<WaylandConnection>(opened);
    WaylandOutputs outputs(connection.get());
    // The first roundtrip brings the globals, the second what the bound ones
    // describe.
    const auto deadline = WaylandConnection::Clock::now() + queryLimit;
    for (int i = 0; i < 2; ++i) {
        if (std::optional<WaylandFailure> failure = connection.roundtrip(deadline)) {
            return *failure;
        }
    }
    if (!outputs.hasLogicalLayout()) {
        return WaylandFailure::noLogicalLayout;
    }
    for (;;) {
        publish(outputs.layout());
        do {
            if (std::optional<WaylandFailure> failure = connection.dispatchEvents()) {
                return *failure;
            }
        } while (!outputs.changed());
    }
}

}  // namespace

WaylandDisplays::WaylandDisplays(std::filesystem::path socket, Timing timing)
    : watch_(timing, [socket = std::move(socket), queryLimit = timing.queryLimit](
                         int wake, const DisplayWatch::Publish& publish) {
          const WaylandFailure failure = follow(socket, queryLimit, wake, publish);
          const bool hopeless = failure == WaylandFailure::stopped ||
                                failure == WaylandFailure::noDisplay ||
                                failure == WaylandFailure::noLogicalLayout;
          return hopeless ? DisplayWatch::End::stop : DisplayWatch::End::reconnect;
      }) {}

}  // namespace kelomar
