#pragma once

#include <utility>
#include <variant>

#include "pipes/asio.h"

namespace kelomar::relay {

// An accepted WebSocket connection, plain or over TLS as the relay is run,
// behind one type so that the sessions need not be templates. visit() hands
// the Beast stream to a generic lambda. Move-only, like the streams.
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

  private:
    std::variant<Plain, Tls> stream_;
};

}  // namespace kelomar::relay
