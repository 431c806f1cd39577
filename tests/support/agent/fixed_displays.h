// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "platform/display_source.h"

namespace kelomar::test {

// Displays as a test sets them, read from any thread.
class FixedDisplays : public DisplaySource {
  public:
    explicit FixedDisplays(std::vector<RemoteDisplay> displays = {})
        : displays_(std::move(displays)) {}

    std::vector<RemoteDisplay> displays() override {
        std::lock_guard lock(mutex_);
        return displays_;
    }

    void set(std::vector<RemoteDisplay> displays) {
        std::lock_guard lock(mutex_);
        displays_ = std::move(displays);
    }

  private:
    std::mutex mutex_;
    std::vector<RemoteDisplay> displays_;
};

}  // namespace kelomar::test
