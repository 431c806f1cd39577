// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/logical_output.h"

struct wl_display;
struct wl_registry;
struct zxdg_output_manager_v1;

namespace kelomar {

// The outputs a Wayland compositor announces, followed as they come, change
// and go: `wl_output` for the current mode and rotation, xdg-output for each
// output's logical position and size. An output counts once the compositor
// has described it completely (its `done` event), and changes count only as
// whole descriptions, so a layout is never read half-updated.
//
// The events arrive while the connection dispatches; nothing here waits.
// Threading: the thread that dispatches the connection. Lifetime: create
// after the connection and destroy before it; not movable (the compositor's
// events point at it).
class WaylandOutputs {
  public:
    explicit WaylandOutputs(wl_display* display);
    ~WaylandOutputs();
    WaylandOutputs(const WaylandOutputs&) = delete;
    WaylandOutputs& operator=(const WaylandOutputs&) = delete;

    // Whether the compositor offers xdg-output, without which there is no
    // logical layout; known after the first roundtrip.
    bool hasLogicalLayout() const { return manager_ != nullptr; }

    // Whether an output came, went or changed since the last `layout()`.
    bool changed() const { return changed_; }

    // The described outputs as the display report; clears `changed()`.
    std::vector<RemoteDisplay> layout();

    struct Output;

  private:
    static void announced(void* data, wl_registry* registry, std::uint32_t name,
                          const char* interface, std::uint32_t version);
    static void withdrawn(void* data, wl_registry* registry, std::uint32_t name);
    void describeLogically(Output& output);

    wl_registry* registry_ = nullptr;
    zxdg_output_manager_v1* manager_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;
    bool changed_ = false;
};

}  // namespace kelomar
