// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pipes/asio.h"
#include "pipes/web_socket_stream.h"

namespace kelomar::test {

// A WebSocket client for relay tests, plain or TLS, with every wait bounded:
// it runs its own io_context only while a call waits, so nothing happens in
// between (no automatic pong while the test is not receiving).
class TestWebSocket {
  public:
    using Headers = std::vector<std::pair<std::string, std::string>>;

    struct Options {
        // The whole value of an "Authorization" header; none when absent.
        std::optional<std::string> authorization;
        // A client context that trusts the relay's certificate, for wss.
        asio::ssl::context* tls = nullptr;
        // The socket's receive buffer in bytes, set before connecting; 0: the system's.
        int receiveBuffer = 0;
        // The loopback address to connect from; the system's choice when absent.
        std::optional<asio::ip::address> source;
        // More fields for the upgrade request.
        Headers headers;
    };

    // A data message as it arrived.
    struct Message {
        std::string payload;
        bool binary;
        friend bool operator==(const Message&, const Message&) = default;
    };
    // The connection ended: the peer's close code, or 0 without a close frame.
    struct Closed {
        std::uint16_t code;
        friend bool operator==(const Closed&, const Closed&) = default;
    };
    using Event = std::variant<Message, Closed>;

    static constexpr auto kLimit = std::chrono::seconds(5);

    // Connects to 127.0.0.1:`port` and upgrades with `target` ("/v1/host?id=...").
    // Throws boost::system::system_error when the upgrade fails.
    TestWebSocket(std::uint16_t port, const std::string& target, const Options& options);
    TestWebSocket(std::uint16_t port, const std::string& target)
        : TestWebSocket(port, target, Options{}) {}
    ~TestWebSocket();

    void send(std::string_view payload, bool binary);
    // Sends the first part of a message (a frame without FIN); the next send
    // or sendFragment continues it.
    void sendFragment(std::string_view payload, bool binary);
    // The next message, or how the connection ended. Throws std::runtime_error
    // when neither comes within `limit`.
    Event receive(std::chrono::milliseconds limit = kLimit);
    // The close code the connection ends with, skipping messages; 0 when it
    // did not end with a close frame or not within `limit`.
    std::uint16_t closeCode(std::chrono::milliseconds limit = kLimit);
    // Sends a ping and reads until its pong; false when none comes in `limit`.
    bool ping(std::chrono::milliseconds limit = kLimit);
    // Closes with `code` and waits for the close handshake.
    void close(std::uint16_t code);

  private:
    // Runs the context until `done` is true or `limit` passes; false on time-out.
    template <typename Done>
    bool runUntil(Done done, std::chrono::milliseconds limit);
    // Starts a read unless one is pending or has completed unseen.
    void startRead();

    asio::io_context context_;
    // Plain or TLS underneath, as the relay's own connections.
    WebSocketStream stream_;
    // Handlers write into members, never into a waiting call's locals: an
    // operation may outlast the call that timed out on it.
    beast::flat_buffer buffer_;
    bool reading_ = false;
    std::optional<boost::system::error_code> readResult_;
    std::optional<boost::system::error_code> writeResult_;
    std::size_t pongs_ = 0;
};

// Short, for test failure messages: kind, size and the first bytes.
void PrintTo(const TestWebSocket::Message& message, std::ostream* out);
void PrintTo(const TestWebSocket::Closed& closed, std::ostream* out);

// GET http://127.0.0.1:`port``target`: the status and the body.
struct HttpReply {
    unsigned status;
    std::string body;
    // Every header, in the order sent.
    TestWebSocket::Headers headers;
};
HttpReply httpGet(std::uint16_t port, const std::string& target);
// `method` on `target` at 127.0.0.1:`port`, over TLS when `tls` is a client
// context that trusts the relay.
HttpReply httpRequest(std::uint16_t port, beast::http::verb method, const std::string& target,
                      asio::ssl::context* tls = nullptr);

}  // namespace kelomar::test
