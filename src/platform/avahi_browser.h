// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>

#include "platform/service_browser.h"

namespace kelomar {

// The browser on avahi-daemon, reached over the system bus by the Avahi
// client library, on every interface and over IPv4 and IPv6. A service is
// resolved to an address of the family it was found over.
//
// Threading: the handler runs on the browser's own thread. Lifetime: once
// the destructor returns the handler is never called again; stopping the
// browser's thread and releasing what the daemon holds for it go on in the
// background, so destroying a browser never waits on the daemon.
class AvahiBrowser final : public ServiceBrowser {
  public:
    AvahiBrowser();
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    bool browse(Handler found) override;

  private:
    struct State;
    struct Callbacks;

    std::unique_ptr<State> state_;
};

}  // namespace kelomar
