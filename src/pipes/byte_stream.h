// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <variant>

#include "pipes/asio.h"
#include "pipes/pending_operation.h"

namespace kelomar {

// A TCP connection, plain or under TLS, as one stream type: what the relay
// reads its requests from and hands on whole, and what every WebSocket
// connection (WebSocketStream) runs over, the relay's and the agent's. It is
// an Asio AsyncReadStream and AsyncWriteStream; the choice between plain and
// TLS is made here, once per operation, so that its users are neither
// templates nor visitors. Each operation goes out of line behind a
// PendingOperation: the two streams' own operations, TLS's the heaviest in
// Asio, are compiled in byte_stream.cpp alone, not again for every handler in
// every file above. beast::get_lowest_layer() reaches the TCP stream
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
                readSome(PendingOperation<asio::mutable_buffer>::make<true>(std::move(handler),
                                                                            into, get_executor()));
            },
            token, buffers);
    }

    template <typename ConstBuffers, typename WriteToken>
    auto async_write_some(const ConstBuffers& buffers, WriteToken&& token) {
        return asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [this](auto handler, const ConstBuffers& from) {
                writeSome(PendingOperation<asio::const_buffer>::make<true>(std::move(handler), from,
                                                                           get_executor()));
            },
            token, buffers);
    }

    // The TLS handshake, for a TLS stream only (tls() is not null).
    template <typename HandshakeToken>
    auto async_handshake(asio::ssl::stream_base::handshake_type side, HandshakeToken&& token) {
        return asio::async_initiate<HandshakeToken, void(boost::system::error_code)>(
            [this, side](auto handler) {
                handshake(side, PendingOperation<asio::const_buffer>::make<false>(
                                    std::move(handler), get_executor()));
            },
            token);
    }
    // The same, the handshake's first bytes already read into `buffered`;
    // completes with how many of them it took.
    template <typename ConstBuffers, typename HandshakeToken>
    auto async_handshake(asio::ssl::stream_base::handshake_type side, const ConstBuffers& buffered,
                         HandshakeToken&& token) {
        return asio::async_initiate<HandshakeToken, void(boost::system::error_code, std::size_t)>(
            [this, side](auto handler, const ConstBuffers& from) {
                handshake(side, PendingOperation<asio::const_buffer>::make<true>(
                                    std::move(handler), from, get_executor()));
            },
            token, buffered);
    }
    // The TLS close, for a TLS stream only.
    template <typename ShutdownToken>
    auto async_shutdown(ShutdownToken&& token) {
        return asio::async_initiate<ShutdownToken, void(boost::system::error_code)>(
            [this](auto handler) {
                shutdown(PendingOperation<asio::const_buffer>::make<false>(std::move(handler),
                                                                           get_executor()));
            },
            token);
    }

    // How a WebSocket connection over it ends (found by Beast through
    // argument-dependent lookup): as it ends over the stream inside.
    template <typename TeardownHandler>
    friend void async_teardown(beast::role_type role, ByteStream& stream,
                               TeardownHandler&& handler) {
        stream.teardown(role, PendingOperation<asio::const_buffer>::make<false>(
                                  std::forward<TeardownHandler>(handler), stream.get_executor()));
    }

  private:
    // Out of line: the only places the plain and the TLS stream's own
    // operations are compiled.
    void readSome(std::unique_ptr<PendingOperation<asio::mutable_buffer>> operation);
    void writeSome(std::unique_ptr<PendingOperation<asio::const_buffer>> operation);
    void handshake(asio::ssl::stream_base::handshake_type side,
                   std::unique_ptr<PendingOperation<asio::const_buffer>> operation);
    void shutdown(std::unique_ptr<PendingOperation<asio::const_buffer>> operation);
    void teardown(beast::role_type role,
                  std::unique_ptr<PendingOperation<asio::const_buffer>> operation);

    std::variant<Plain, Tls> stream_;
};

}  // namespace kelomar
