// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "pipes/asio.h"
#include "pipes/message_pipe.h"
#include "pipes/transport_error.h"
#include "platform/service_browser.h"
#include "session/route.h"

namespace kelomar::client {

// A connection to the computer, not yet started, and the way it goes.
struct DialledPipe {
    std::shared_ptr<MessagePipe> pipe;
    Route route;
};

// Opens a connection to the computer: the executor is the session's; `done`
// runs there once, never inside the call, with the pipe or why none could
// be had.
using Dial =
    std::function<void(asio::any_io_executor executor,
                       std::function<void(std::variant<DialledPipe, TransportError>)> done)>;

using MakeBrowser = std::function<std::unique_ptr<ServiceBrowser>()>;

// Dials the computer's LAN listener at `host`:`port`; its messages travel in
// 2-byte-length frames. A name that does not resolve, or an address that does
// not answer within `limit`, is TransportError notFoundOnLAN.
Dial lanDial(std::string host, std::string port, std::chrono::milliseconds limit);

// Dials the computer's LAN listener wherever DNS-SD finds it: the services
// of a browser from `makeBrowser` whose host id is `hostId`, each tried in
// the order found until one answers. None answering within `limit`, or no
// DNS-SD to browse with, is TransportError notFoundOnLAN.
Dial discoveredLanDial(MakeBrowser makeBrowser, std::string hostId,
                       std::chrono::milliseconds limit);

// Dials `url` (the relay's /v1/connect for the computer) over WebSocket.
// `tls` must outlive every pipe dialled.
Dial relayDial(std::string url, asio::ssl::context& tls);

// Dials `lan`, and `relay` when the LAN has no pipe to give.
Dial lanThenRelay(Dial lan, Dial relay);

}  // namespace kelomar::client
