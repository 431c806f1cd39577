// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>

#include "common/bytes.h"
#include "pipes/asio.h"
#include "pipes/tls_context.h"
#include "pipes/transport_error.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar::test {

// A test client's way to the agent through a relay: a WebSocketPipe to the
// relay's client endpoint, one message per WebSocket message, with blocking
// calls over the pipe's own thread. One thread may write while another reads.
// Lifetime: the destructor closes the pipe and joins its thread.
class WebSocketTestTransport {
  public:
    // The client endpoint, "ws://127.0.0.1:P/v1/connect?id=H".
    using Target = std::string;

    // Connects; throws std::runtime_error with the pipe's error when the
    // connection fails.
    explicit WebSocketTestTransport(const Target& url)
        : tls_(makeSystemTlsContext()),
          work_(io_.get_executor()),
          pipe_(std::make_shared<WebSocketPipe>(io_.get_executor(), url, std::nullopt, tls_)) {
        thread_ = std::thread([this] { io_.run(); });
        std::promise<TransportEvent> opened;
        asio::post(io_, [&] {
            pipe_->start([&, first = true](const TransportEvent& event) mutable {
                if (std::exchange(first, false)) {
                    opened.set_value(event);
                }
            });
        });
        const TransportEvent event = opened.get_future().get();
        if (event.kind != TransportEvent::Kind::ready) {
            stop();
            throw std::runtime_error(event.error ? event.error->description() : event.reason);
        }
    }

    ~WebSocketTestTransport() { stop(); }

    WebSocketTestTransport(const WebSocketTestTransport&) = delete;
    WebSocketTestTransport& operator=(const WebSocketTestTransport&) = delete;

    // One message, as it is: no encryption. Throws std::runtime_error when
    // the connection has ended.
    void writeMessage(ByteView message) {
        std::promise<std::optional<TransportError>> sent;
        asio::post(io_, [&] {
            pipe_->send(Bytes(message.begin(), message.end()),
                        [&](std::optional<TransportError> error) { sent.set_value(error); });
        });
        if (auto error = sent.get_future().get()) {
            throw std::runtime_error(error->description());
        }
    }

    // The next message. Throws std::runtime_error when the connection ends
    // first.
    Bytes readMessage() {
        MessagePipe::Received received = receiveResult();
        if (received.error) {
            throw std::runtime_error(received.error->description());
        }
        return std::move(received.message);
    }

    // How the connection ends, skipping whatever still arrives.
    TransportError ending() {
        for (;;) {
            MessagePipe::Received received = receiveResult();
            if (received.error) {
                return *received.error;
            }
        }
    }

    void close() {
        asio::post(io_, [pipe = pipe_] { pipe->close(); });
    }

  private:
    MessagePipe::Received receiveResult() {
        std::promise<MessagePipe::Received> arrived;
        asio::post(io_, [&] {
            pipe_->receive(
                [&](MessagePipe::Received received) { arrived.set_value(std::move(received)); });
        });
        return arrived.get_future().get();
    }

    void stop() {
        if (thread_.joinable()) {
            close();
            work_.reset();
            thread_.join();
        }
    }

    asio::ssl::context tls_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    std::shared_ptr<WebSocketPipe> pipe_;
    std::thread thread_;
};

}  // namespace kelomar::test
