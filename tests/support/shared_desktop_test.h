#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "platform/scoped_environment.h"
#include "support/x11vnc.h"
#include "support/xvfb.h"

namespace kelomar::test {

// Tests against a real VNC server: x11vnc sharing an Xvfb screen of
// 1280×800, with DISPLAY naming it (set before any agent exists, whose work
// thread reads it). Skipped, with the reason, where either cannot start.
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

  private:
    std::unique_ptr<Xvfb> xvfb_;
    std::unique_ptr<X11vnc> vnc_;
    std::optional<ScopedEnvironment> display_;
};

}  // namespace kelomar::test
