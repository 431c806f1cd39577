#pragma once

#include <chrono>
#include <string>

#include "client/viewer_session.h"
#include "pipes/asio.h"

namespace kelomar::client {

// Dials the computer's LAN listener at `host`:`port`; its messages travel in
// 2-byte-length frames. A name that does not resolve, or an address that does
// not answer within `timeout`, is TransportError notFoundOnLAN.
Dial lanDial(std::string host, std::string port, std::chrono::milliseconds timeout);

// Dials `url` (the relay's /v1/connect for the computer) over WebSocket.
// `tls` must outlive every pipe dialled.
Dial relayDial(std::string url, asio::ssl::context& tls);

}  // namespace kelomar::client
