// SPDX-License-Identifier: Apache-2.0
#include "platform/wayland_displays.h"

#include <sys/eventfd.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "platform/wayland_connection.h"
#include "platform/wayland_outputs.h"

namespace kelomar {

// Keeps a copy of the compositor's display layout that callers can take under a mutex without
// touching the connection. The thread's `run` calls `follow` for one connection at a time;
// `follow` publishes a layout after the initial reading and after each change, and when it fails
// `run` clears the layout, then gives up or pauses and retries. The destructor writes to the
// eventfd, which ends both the connection's waits and the retry pause, and then joins the thread.
WaylandDisplays::WaylandDisplays(std::filesystem::path socket, Timing timing)
    : socket_(std::move(socket)), timing_(timing), wake_(::eventfd(0, EFD_CLOEXEC)) {
    // Without a way to stop it, the thread could not be joined: no layout then.
    if (wake_.valid()) {
        thread_ = std::thread([this] { run(); });
    }
}

WaylandDisplays::~WaylandDisplays() {
    if (thread_.joinable()) {
        ::eventfd_write(wake_.get(), 1);
        thread_.join();
    }
}

std::optional<std::vector<RemoteDisplay>> WaylandDisplays::layout() {
    std::lock_guard lock(mutex_);
    return layout_;
}

void WaylandDisplays::publish(std::optional<std::vector<RemoteDisplay>> layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
}

void WaylandDisplays::run() {
    std::chrono::milliseconds retryDelay = timing_.retryStart;
    for (;;) {
        const WaylandFailure failure = follow(retryDelay);
        publish(std::nullopt);
        if (failure == WaylandFailure::stopped || failure == WaylandFailure::noDisplay ||
            failure == WaylandFailure::noLogicalLayout) {
            return;
        }
        if (wokenWithin(wake_.get(), retryDelay)) {
            return;
        }
        // With a start of 1 s and a ceiling of 5 s, the pauses would run 1, 2, 4, 5, 5 s.
        retryDelay = std::min(retryDelay * 2, timing_.retryCeiling);
    }
}

WaylandFailure WaylandDisplays::follow(std::chrono::milliseconds& retryDelay) {
    auto opened = WaylandConnection::open(socket_, wake_.get());
    if (const WaylandFailure* failure = std::get_if<WaylandFailure>(&opened)) {
        return *failure;
    }
    WaylandConnection& connection = std::get<WaylandConnection>(opened);
    // Declared after the connection and so destroyed before it, as its proxies require on every
    // return below.
    WaylandOutputs outputs(connection.get());
    // The first roundtrip brings the globals, the second what the bound ones
    // describe.
    const auto deadline = WaylandConnection::Clock::now() + timing_.queryLimit;
    // Both roundtrips share one deadline, so the limit covers the whole first reading.
    for (int i = 0; i < 2; ++i) {
        if (std::optional<WaylandFailure> failure = connection.roundtrip(deadline)) {
            return *failure;
        }
    }
    if (!outputs.hasLogicalLayout()) {
        return WaylandFailure::noLogicalLayout;
    }
    retryDelay = timing_.retryStart;
    for (;;) {
        publish(outputs.layout());
        // Events that complete no output and remove none keep the loop waiting without publishing
        // again.
        do {
            if (std::optional<WaylandFailure> failure = connection.dispatchEvents()) {
                return *failure;
            }
        } while (!outputs.changed());
    }
}

}  // namespace kelomar
