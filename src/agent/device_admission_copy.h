// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "agent/device_admission.h"
#include "noise/x25519.h"

namespace kelomar {

// The work queue's copy of the main context's DeviceAdmissionView, and the
// devices proven here since that the main context had not yet stored when
// it made the view. A view can be made while a proven device's report is
// still on its way to the main context (the pairing window opened, say):
// taken as it is, a list waiting for its first device would let a second
// stranger in by itself. So each report is numbered, each view says how
// many reports the main context had handled (reportsHandled), and a view
// taken here counts every later proven device again.
//
// Threading: the work queue only (a value, any thread that owns it).
class DeviceAdmissionCopy {
  public:
    // The decision at message 1 (see DeviceAdmissionView::decide).
    DeviceAdmission decide(const X25519PublicKey& key,
                           std::chrono::steady_clock::time_point now) const {
        return current_.decide(key, now);
    }
    // The revision of the main context's view taken last.
    std::uint64_t revision() const { return current_.revision; }

    // The main context's newest view replaces the one taken before.
    void take(DeviceAdmissionView view);
    // A device let in to be recorded has proven its session: it counts at
    // once (see DeviceAdmissionView::proven). Returns the number of the
    // report that tells the main context, counting from 1.
    std::uint64_t proven(const X25519PublicKey& key);
    // The main context forgot the device: its reports not handled there yet
    // no longer count here (the main context drops them too).
    void forget(const X25519PublicKey& key);

  private:
    void rebuild();

    // As the main context made it.
    DeviceAdmissionView taken_;
    // `taken_` with the devices of `unseen_` proven in it.
    DeviceAdmissionView current_;
    std::uint64_t reports_ = 0;
    // The reports `taken_` has not seen: their numbers, and the devices.
    std::vector<std::pair<std::uint64_t, X25519PublicKey>> unseen_;
};

}  // namespace kelomar
