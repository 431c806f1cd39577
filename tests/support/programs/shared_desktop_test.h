// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include "platform/display_source.h"
#include "support/environment/scoped_environment.h"
#include "support/programs/x11vnc.h"
#include "support/programs/xvfb.h"

namespace kelomar::test {

// Tests against a real VNC server: x11vnc sharing an Xvfb screen of
// 1280×800, with DISPLAY naming it (set before any display source exists,
// which reads it when made). Skipped, with the reason, where either cannot
// start.
class SharedDesktopTest : public ::testing::Test {
  protected:
    void SetUp() override {
        xvfb_ = std::make_unique<Xvfb>();
        if (!xvfb_->failure().empty()) {
            GTEST_SKIP() << xvfb_->failure();
        }
        vnc_ = std::make_unique<X11vnc>(xvfb_->display());
        if (!vnc_->failure().empty()) {
            GTEST_SKIP() << vnc_->failure();
        }
        display_.emplace("DISPLAY", xvfb_->display().c_str());
    }

    std::uint16_t vncPort() const { return vnc_->port(); }
    void killVNCServer() { vnc_->kill(); }

    // The desktop's display source, once it has read the Xvfb's layout (it
    // reads on a thread of its own).
    std::shared_ptr<DisplaySource> desktopDisplays() const {
        std::shared_ptr<DisplaySource> displays = makeDesktopDisplaySource();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (displays->displays().empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_FALSE(displays->displays().empty()) << "no layout read from " << xvfb_->display();
        return displays;
    }

  private:
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<X11vnc> vnc_;
    std::optional<ScopedEnvironment> display_;
};

}  // namespace kelomar::test
