// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "support/environment/temp_folder.h"
#include "support/programs/child_process.h"

namespace kelomar::test {

// A virtual X server of one 1280x800x24 screen with RandR, on a display
// number it picks free itself unless given one, accepting connections once
// constructed. It keeps its state when the last client disconnects, so that
// settings made by one program (xrandr) are seen by the next. Lifetime:
// stopped when destroyed. Not thread-safe.
//
//     Xvfb xvfb;
//     if (!xvfb.failure().empty()) GTEST_SKIP() << xvfb.failure();
class Xvfb {
  public:
    // On `display` (":5"), such as the one a stopped server had; on a free
    // one when empty.
    explicit Xvfb(const std::string& display = {});

    // Why the server is not running; empty when it is.
    const std::string& failure() const { return failure_; }

    // The display name, e.g. ":3".
    const std::string& display() const { return display_; }

  private:
    TempFolder folder_;
    std::optional<ChildProcess> server_;
    std::string display_;
    std::string failure_;
};

}  // namespace kelomar::test
