// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <string_view>

#include "xdg-output-unstable-v1-client-protocol.h"

namespace kelomar {

// One wl_output and what is known of it: `pending` collects a description
// as its events arrive; `done` makes it `shown`.
struct WaylandOutputs::Output {
    WaylandOutputs* owner;
    // The registry's number for this global, which is all that a removal event carries.
    std::uint32_t name;
    wl_output* output;
    // Stays null until both this output and the xdg-output manager have been announced.
    zxdg_output_v1* logical = nullptr;
    std::int32_t transform = WL_OUTPUT_TRANSFORM_NORMAL;
    // Kept between descriptions, because a later one may send only what changed; the other fields
    // then hold their earlier values.
    LogicalOutput pending;
    // Empty until the first complete description; `layout` skips the output until then.
    std::optional<LogicalOutput> shown;

    void complete() {
        // The swap is done on a copy so that `pending` keeps the panel's own orientation. Swapped
        // in place, a 1920x1080 mode turned to 1080x1920 would flip back at the next `done` that
        // came without a new mode event. The tested bit is set in the 90 and 270 degree
        // transforms, flipped or not, and clear in the others.
        LogicalOutput next = pending;
        // The mode is the panel's own; a quarter turn swaps its sides as shown.
        if (next.pixelWidth && next.pixelHeight && (transform & WL_OUTPUT_TRANSFORM_90) != 0) {
            std::swap(*next.pixelWidth, *next.pixelHeight);
        }
        shown = next;
        owner->changed_ = true;
    }

    ~Output() {
        if (logical != nullptr) {
            zxdg_output_v1_destroy(logical);
        }
        // The release request, which tells the compositor that the output is no longer used,
        // exists only from version 3. On an older binding it would be a protocol error, so just
        // the client's proxy is destroyed.
        if (wl_output_get_version(output) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(output);
        } else {
            wl_output_destroy(output);
        }
    }
};

namespace {

using Output = WaylandOutputs::Output;

// wl_output version 2 brought `done`, which makes descriptions whole; 4 adds
// only names, unused here.
constexpr std::uint32_t kOutputVersion = 3;
// Version 3 ends each description with wl_output's `done` instead of its own.
constexpr std::uint32_t kXdgOutputVersion = 3;

void geometry(void* data, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
              std::int32_t, const char*, const char*, std::int32_t transform) {
    static_cast<Output*>(data)->transform = transform;
}

void mode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
          std::int32_t) {
    // A compositor may also list modes that are not in use; taking those would overwrite the
    // current size.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto* output = static_cast<Output*>(data);
        output->pending.pixelWidth = width;
        output->pending.pixelHeight = height;
    }
}

void outputDone(void* data, wl_output*) {
    static_cast<Output*>(data)->complete();
}

// libwayland aborts when an event arrives for a null listener entry, so ignored events need a
// handler too.
void scale(void*, wl_output*, std::int32_t) {}
void outputName(void*, wl_output*, const char*) {}
void outputDescription(void*, wl_output*, const char*) {}

constexpr wl_output_listener kOutputListener{.geometry = geometry,
                                             .mode = mode,
                                             .done = outputDone,
                                             .scale = scale,
                                             .name = outputName,
                                             .description = outputDescription};

// Position and size go to `pending` like the mode does, so a move and a resize sent together show
// up together.
void logicalPosition(void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
    auto* output = static_cast<Output*>(data);
    output->pending.x = x;
    output->pending.y = y;
}

void logicalSize(void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
    auto* output = static_cast<Output*>(data);
    output->pending.width = width;
    output->pending.height = height;
}

void logicalDone(void* data, zxdg_output_v1* logical) {
    // Sent only below version 3; from 3 on, wl_output's `done` follows.
    if (zxdg_output_v1_get_version(logical) < 3) {
        static_cast<Output*>(data)->complete();
    }
}

void logicalName(void*, zxdg_output_v1*, const char*) {}
void logicalDescription(void*, zxdg_output_v1*, const char*) {}

constexpr zxdg_output_v1_listener kLogicalListener{.logical_position = logicalPosition,
                                                   .logical_size = logicalSize,
                                                   .done = logicalDone,
                                                   .name = logicalName,
                                                   .description = logicalDescription};

}  // namespace

// This only queues the request; the globals are announced later, while the connection dispatches.
// If the registry cannot be made, no output or manager ever appears and `hasLogicalLayout` stays
// false.
WaylandOutputs::WaylandOutputs(wl_display* display) : registry_(wl_display_get_registry(display)) {
    // Static because libwayland keeps the pointer to the listener rather than a copy.
    static constexpr wl_registry_listener listener{.global = announced, .global_remove = withdrawn};
    if (registry_ != nullptr) {
        wl_registry_add_listener(registry_, &listener, this);
    }
}

WaylandOutputs::~WaylandOutputs() {
    // Cleared explicitly, since members are otherwise destroyed after this body, which would leave
    // the outputs' proxies alive past the manager and registry they came from.
    outputs_.clear();
    if (manager_ != nullptr) {
        zxdg_output_manager_v1_destroy(manager_);
    }
    if (registry_ != nullptr) {
        wl_registry_destroy(registry_);
    }
}

void WaylandOutputs::announced(void* data, wl_registry* registry, std::uint32_t name,
                               const char* interface, std::uint32_t version) {
    auto* self = static_cast<WaylandOutputs*>(data);
    const std::string_view kind(interface);
    // An output of version 1 never sends `done` and could never be completed, so it is left out.
    // Otherwise the lower of the two versions is bound: an offer of 4 gives 3, an offer of 2 gives
    // 2.
    if (kind == wl_output_interface.name && version >= WL_OUTPUT_DONE_SINCE_VERSION) {
        auto* output = static_cast<wl_output*>(wl_registry_bind(
            registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
        if (output == nullptr) {
            return;
        }
        // Built in place: an Output owns its proxies and is never copied.
        auto& added =
            self->outputs_.emplace_back(new Output{.owner = self, .name = name, .output = output});
        // The listener's pointer stays good when the vector grows or erases, because each Output
        // has its own allocation and only the unique_ptr moves.
        wl_output_add_listener(output, &kOutputListener, added.get());
        self->describeLogically(*added);
    } else if (kind == zxdg_output_manager_v1_interface.name && self->manager_ == nullptr) {
        self->manager_ = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface,
                             std::min(version, kXdgOutputVersion)));
        // Globals come in no fixed order. Outputs announced before the manager get their logical
        // half here, later ones when they are added.
        for (const auto& output : self->outputs_) {
            self->describeLogically(*output);
        }
    }
}

void WaylandOutputs::withdrawn(void* data, wl_registry*, std::uint32_t name) {
    auto* self = static_cast<WaylandOutputs*>(data);
    const auto gone = std::find_if(self->outputs_.begin(), self->outputs_.end(),
                                   [name](const auto& output) { return output->name == name; });
    // Removals are reported for every kind of global, so finding no match is normal. Erasing
    // destroys the output's proxies, and no `done` will follow, so the change is flagged here.
    if (gone != self->outputs_.end()) {
        self->outputs_.erase(gone);
        self->changed_ = true;
    }
}

// Called from both announcement paths; the guard makes it do nothing while the manager is missing
// and keeps an output from getting a second xdg-output.
void WaylandOutputs::describeLogically(Output& output) {
    if (manager_ == nullptr || output.logical != nullptr) {
        return;
    }
    output.logical = zxdg_output_manager_v1_get_xdg_output(manager_, output.output);
    if (output.logical != nullptr) {
        zxdg_output_v1_add_listener(output.logical, &kLogicalListener, &output);
    }
}

std::vector<RemoteDisplay> WaylandOutputs::layout() {
    // Events are dispatched on the thread that calls this, so no change can slip in between
    // clearing the flag and reading the outputs.
    changed_ = false;
    std::vector<LogicalOutput> described;
    for (const auto& output : outputs_) {
        if (output->shown) {
            described.push_back(*output->shown);
        }
    }
    return displaysOf(described);
}

}  // namespace kelomar
