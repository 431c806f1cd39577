// SPDX-License-Identifier: Apache-2.0
#pragma once

#include "pipes/asio.h"
#include "pipes/byte_stream.h"

namespace kelomar {

// A WebSocket connection, plain or over TLS, as one type, so that its users
// need not be templates: the relay's accepted connections and the agent's
// WebSocketPipe. Plain or TLS is the ByteStream's business underneath
// (next_layer()). Move-only; threading as the Beast stream.
using WebSocketStream = beast::websocket::stream<ByteStream>;

}  // namespace kelomar
