// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "pipes/asio.h"
#include "pipes/web_socket_stream.h"

namespace kelomar::test {

// A WebSocket server on 127.0.0.1 at a port the system picks, run on its own
// thread. Each connection it accepts is upgraded (after the TLS handshake for
// a TLS server), its upgrade request kept, and then handed to the test's
// behaviour. Destroying the server stops its thread and drops every
// connection.
//
// Its connections are WebSocketStreams, as the relay's are, so that the
// WebSocket operations a behaviour awaits are compiled for one stream type;
// the behaviours below, compiled once in the support library, serve for most
// tests.
//
// Threading: port(), request(), requests() and openGate() may be called from
// any thread; behaviours run on the server's thread.
class WebSocketTestServer {
  public:
    using Stream = WebSocketStream;
    using Behaviour = std::function<asio::awaitable<void>(Stream&)>;
    // A behaviour that also sees the upgrade request, to serve by target.
    using RequestBehaviour =
        std::function<asio::awaitable<void>(Stream&, const beast::websocket::request_type&)>;

    // A plain server. Listens at once, on `port` or one the system picks;
    // connections wait in the backlog until serve().
    explicit WebSocketTestServer(unsigned short port = 0);
    // A TLS server with `tls`'s certificate, on a port the system picks.
    explicit WebSocketTestServer(asio::ssl::context& tls);
    ~WebSocketTestServer();

    WebSocketTestServer(const WebSocketTestServer&) = delete;
    WebSocketTestServer& operator=(const WebSocketTestServer&) = delete;

    // Starts serving every connection with `behaviour`. Call once.
    void serve(Behaviour behaviour);
    // As serve(), with the behaviour given each upgrade request.
    void serveRequests(RequestBehaviour behaviour);

    unsigned short port() const { return port_; }

    // The last upgrade request received.
    beast::websocket::request_type request() const;
    // Every upgrade request received, in order.
    std::vector<beast::websocket::request_type> requests() const;

    // Lets behaviours waiting in passGate() go on.
    void openGate();
    // For behaviours: returns once openGate() has been called.
    asio::awaitable<void> passGate();

  private:
    asio::awaitable<void> acceptAll();
    asio::awaitable<void> serveOne(tcp::socket socket);

    asio::io_context io_;
    tcp::acceptor acceptor_;
    unsigned short port_;
    asio::ssl::context* tls_ = nullptr;
    RequestBehaviour behaviour_;
    asio::steady_timer gate_{io_, asio::steady_timer::time_point::max()};
    bool gateOpen_ = false;  // server thread only
    mutable std::mutex mutex_;
    std::vector<beast::websocket::request_type> requests_;
    std::thread thread_;
};

// Behaviours, and steps of behaviours, for any server's connections.

// Reads until the connection ends; Beast answers pings meanwhile.
asio::awaitable<void> readUntilClosed(WebSocketTestServer::Stream& ws);
// Sends every message back as it came, text or binary, until the connection ends.
asio::awaitable<void> echo(WebSocketTestServer::Stream& ws);
// One message. Throws boost::system::system_error when it cannot be sent.
asio::awaitable<void> sendMessage(WebSocketTestServer::Stream& ws, std::string payload,
                                  bool binary);
// A ping, with no payload. Throws as sendMessage().
asio::awaitable<void> sendPing(WebSocketTestServer::Stream& ws);
// The close handshake with `code`. Throws as sendMessage().
asio::awaitable<void> closeWith(WebSocketTestServer::Stream& ws, std::uint16_t code);

}  // namespace kelomar::test
