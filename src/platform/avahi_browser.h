#pragma once

#include "platform/service_browser.h"

struct AvahiClient;
struct AvahiThreadedPoll;

namespace kelomar {

// The browser on avahi-daemon, reached over the system bus by the Avahi
// client library, on every interface and over IPv4 and IPv6. A service is
// resolved to an address of the family it was found over.
//
// Threading: the handler runs on the browser's own thread. Lifetime: the
// destructor stops browsing and joins the thread before returning.
class AvahiBrowser final : public ServiceBrowser {
  public:
    AvahiBrowser();
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    bool browse(Handler found) override;

  private:
    struct Callbacks;

    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;  // guarded by the poll's lock, as is found_
    Handler found_;
};

}  // namespace kelomar
