// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>

#include "host_directory.h"

namespace kelomar::relay {

// The host directory of a single relay: a host is online here as soon as the
// relay's table has it, and no other relay holds any. Stateless.
class LocalHostDirectory final : public HostDirectory {
  public:
    void hostOnline(const std::string&, Registered registered) override { registered(); }
    void hostOffline(const std::string&) override {}
    void forward(Handover handover, ServeHere serveHere) override {
        serveHere(std::move(handover));
    }
};

}  // namespace kelomar::relay
