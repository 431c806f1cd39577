// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/bytes.h"
#include "noise/noise_initiator.h"
#include "pairing/pairing_info.h"
#include "pipes/asio.h"
#include "pipes/tls_context.h"
#include "pipes/transport_error.h"
#include "pipes/web_socket_pipe.h"

namespace kelomar::test {

// A paired client that reaches the agent through a relay, with blocking
// calls for tests: a WebSocketPipe to the relay's client endpoint, the
// initiator side of the handshake, then one transport message per WebSocket
// message. One thread may send while another receives.
class RelayTestClient {
  public:
    // Connects to `url` ("ws://127.0.0.1:P/v1/connect?id=H") as a client
    // paired through `pairing`. Throws std::runtime_error with the pipe's
    // error when the connection fails.
    RelayTestClient(const std::string& url, const PairingInfo& pairing)
        : tls_(makeSystemTlsContext()),
          work_(io_.get_executor()),
          pipe_(std::make_shared<WebSocketPipe>(io_.get_executor(), url, std::nullopt, tls_)),
          initiator_(X25519PrivateKey::generate(), publicKeyOf(pairing),
                     SecretBytes::copyOf(pairing.psk)) {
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

    ~RelayTestClient() { stop(); }

    RelayTestClient(const RelayTestClient&) = delete;
    RelayTestClient& operator=(const RelayTestClient&) = delete;

    // Sends message 1 around `hello` and returns the server hello. Throws
    // NoiseFailure, or std::runtime_error when the connection ends first.
    std::string handshake(std::string_view hello) {
        sendRaw(initiator_.writeHello(asBytes(hello)));
        NoiseInitiator::ServerHello reply = initiator_.readServerHello(receiveRaw());
        session_ = std::move(reply.session);
        return toString(reply.payload);
    }

    void send(ByteView plaintext) { sendRaw(session_->send.encrypt(plaintext, {})); }
    // Answers the VNC server's greeting as a viewer does, which proves the
    // session to the agent.
    void prove() { send(asBytes("RFB 003.008\n")); }
    // The next chunk from the VNC server.
    Bytes receive() { return session_->receive.decrypt(receiveRaw(), {}); }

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
    static X25519PublicKey publicKeyOf(const PairingInfo& pairing) {
        X25519PublicKey key{};
        std::copy(pairing.hostPublicKey.begin(), pairing.hostPublicKey.end(), key.begin());
        return key;
    }

    void sendRaw(Bytes message) {
        std::promise<std::optional<TransportError>> sent;
        asio::post(io_, [&] {
            pipe_->send(std::move(message),
                        [&](std::optional<TransportError> error) { sent.set_value(error); });
        });
        if (auto error = sent.get_future().get()) {
            throw std::runtime_error(error->description());
        }
    }

    MessagePipe::Received receiveResult() {
        std::promise<MessagePipe::Received> arrived;
        asio::post(io_, [&] {
            pipe_->receive(
                [&](MessagePipe::Received received) { arrived.set_value(std::move(received)); });
        });
        return arrived.get_future().get();
    }

    Bytes receiveRaw() {
        MessagePipe::Received received = receiveResult();
        if (received.error) {
            throw std::runtime_error(received.error->description());
        }
        return std::move(received.message);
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
    NoiseInitiator initiator_;
    std::optional<NoiseSession> session_;
    std::thread thread_;
};

}  // namespace kelomar::test
