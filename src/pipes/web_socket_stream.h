// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <utility>
#include <variant>

#include "pipes/asio.h"

namespace kelomar {

// A WebSocket connection, plain or over TLS, behind one type so that its
// users need not be templates: the relay's accepted connections and the
// agent's WebSocketPipe. visit() hands the Beast stream to a generic lambda.
// Move-only, like the streams; threading as the Beast stream inside.
class WebSocketStream {
  public:
    using Plain = beast::websocket::stream<beast::tcp_stream>;
    using Tls = beast::websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

    explicit WebSocketStream(Plain stream) : stream_(std::move(stream)) {}
    explicit WebSocketStream(Tls stream) : stream_(std::move(stream)) {}

    template <typename Operation>
    decltype(auto) visit(Operation&& operation) {
        return std::visit(std::forward<Operation>(operation), stream_);
    }
    template <typename Operation>
    decltype(auto) visit(Operation&& operation) const {
        return std::visit(std::forward<Operation>(operation), stream_);
    }

  private:
    std::variant<Plain, Tls> stream_;
};

}  // namespace kelomar
