// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "platform/display_source.h"
#include "platform/display_watch.h"
#include "platform/remote_display.h"

namespace kelomar {

// The displays of a local X display, from its RandR monitors (see
// XRandrScreen for the rules), kept current by a DisplayWatch.
//
// Each connection reads the layout and reads it again whenever the server
// tells of a change. A reading (or connection) that takes longer than
// `queryLimit`, or a connection that breaks, empties the layout and drops the
// connection, to be tried again as DisplayWatch does. A name that is no local
// display gives an empty layout and is not tried again; a server without
// RandR 1.5 gives an empty layout too.
//
// A server that stops answering while nothing changes keeps the layout it
// last gave: a server that does nothing cannot move its monitors either.
//
// Threading: `displays` from any thread. Lifetime: destruction stops and
// joins the thread at once, whatever the server is doing.
class XRandrDisplays : public DisplaySource {
  public:
    using Timing = DisplayWatchTiming;

    // Watches `displayName` (":0", "unix:1.0"; not read from $DISPLAY here).
    XRandrDisplays(std::string displayName, Timing timing);

    // The layout as last read; empty while there is none. Never waits on the
    // server.
    std::vector<RemoteDisplay> displays() override {
        return watch_.layout().value_or(std::vector<RemoteDisplay>{});
    }

  private:
    DisplayWatch watch_;
};

}  // namespace kelomar
