// SPDX-License-Identifier: Apache-2.0
#include "agent/pairing_window.h"

#include <utility>

namespace kelomar {

// Keeps an end time for each opening and works out from them, whenever asked, whether the window
// is open; no timer runs, so time passes only through the clock handed in.
PairingWindow::PairingWindow(std::function<Clock::time_point()> now, Clock::duration longest)
    : now_(std::move(now)), longest_(longest) {}

PairingWindow::Id PairingWindow::open() {
    const Clock::time_point now = now_();
    std::erase_if(openings_, [&](const auto& opening) { return opening.second <= now; });
    const Id id = next_++;
    openings_.emplace(id, now + longest_);
    return id;
}

void PairingWindow::close(Id id) {
    openings_.erase(id);
}

std::optional<PairingWindow::Clock::time_point> PairingWindow::closesAt() const {
    const Clock::time_point now = now_();
    std::optional<Clock::time_point> latest;
    for (const auto& [id, end] : openings_) {
        // An opening that ends exactly now has ended, as in open.
        if (end > now && (!latest || end > *latest)) {
            latest = end;
        }
    }
    return latest;
}

}  // namespace kelomar
