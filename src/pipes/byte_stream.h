// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <utility>
#include <variant>

#include "pipes/asio.h"

namespace kelomar {

// A TCP connection, plain or under TLS, as one stream type: what the relay
// reads its requests from and hands on whole, and what every WebSocket
// connection (WebSocketStream) runs over, the relay's and the agent's. It is
// an Asio AsyncReadStream and AsyncWriteStream; the choice between plain and
// TLS is made here, once per operation, so that its users are neither
// templates nor visitors. beast::get_lowest_layer() reaches the TCP stream
// underneath (next_layer()), with its time-out and its socket.
//
// Move-only, like the streams inside; threading as theirs: one operation of
// each kind at a time, on the stream's executor.
class ByteStream {
  public:
    using Plain = beast::tcp_stream;
    using Tls = beast::ssl_stream<beast::tcp_stream>;
    using executor_type = Plain::executor_type;

    explicit ByteStream(Plain stream) : stream_(std::move(stream)) {}
    explicit ByteStream(Tls stream) : stream_(std::move(stream)) {}
    // A TLS stream over `stream`, with `context`, before its handshake.
    ByteStream(Plain stream, asio::ssl::context& context)
        : stream_(std::in_place_type<Tls>, std::move(stream), context) {}

    executor_type get_executor() { return next_layer().get_executor(); }

    // The TCP stream, whether TLS runs over it or not.
    Plain& next_layer() {
        Tls* secured = tls();
        return secured != nullptr ? secured->next_layer() : std::get<Plain>(stream_);
    }
    // The TLS layer, for its handshake and its shutdown; nullptr when plain.
    Tls* tls() { return std::get_if<Tls>(&stream_); }

    template <typename MutableBuffers, typename ReadToken>
    auto async_read_some(const MutableBuffers& buffers, ReadToken&& token) {
        return asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const MutableBuffers& into) {
                if (Tls* secured = tls()) {
                    secured->async_read_some(into, std::move(handler));
                } else {
                    std::get<Plain>(stream_).async_read_some(into, std::move(handler));
                }
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& from) {
                if (Tls* secured = tls()) {
                    secured->async_write_some(from, std::move(handler));
                } else {
                    std::get<Plain>(stream_).async_write_some(from, std::move(handler));
                }
            },
            token, buffers);
    }

    // How a WebSocket connection over it ends (found by Beast through
    // argument-dependent lookup): as it ends over the stream inside.
    template <typename TeardownHandler>
    friend void async_teardown(beast::role_type role, ByteStream& stream,
                               TeardownHandler&& handler) {
        using beast::websocket::async_teardown;
        if (Tls* secured = stream.tls()) {
            async_teardown(role, *secured, std::forward<TeardownHandler>(handler));
        } else {
            async_teardown(role, std::get<Plain>(stream.stream_),
                           std::forward<TeardownHandler>(handler));
        }
    }

  private:
    std::variant<Plain, Tls> stream_;
};

}  // namespace kelomar
