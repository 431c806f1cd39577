// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/service_advertiser.h"

namespace kelomar::test {

// Records what the agent advertises; the test decides whether and when the
// registration "arrives" by calling the handler.
class FakeAdvertiser : public ServiceAdvertiser {
  public:
    void advertise(std::uint16_t, const std::string& hostId, Handler handler) override {
        std::lock_guard lock(mutex_);
        hostId_ = hostId;
        handler_ = std::move(handler);
        ++advertisements_;
    }

    void report(Event event) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            handler = handler_;
        }
        handler(event);
    }

    std::string hostId() const {
        std::lock_guard lock(mutex_);
        return hostId_;
    }
    int advertisements() const {
        std::lock_guard lock(mutex_);
        return advertisements_;
    }

  private:
    mutable std::mutex mutex_;
    std::string hostId_;
    Handler handler_;
    int advertisements_ = 0;
};

}  // namespace kelomar::test
