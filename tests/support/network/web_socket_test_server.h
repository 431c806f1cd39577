// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "pipes/asio.h"

namespace kelomar::test {

// A WebSocket server on 127.0.0.1 at a port the system picks, run on its own
// thread. Each connection it accepts is upgraded (after the TLS handshake when
// NextLayer is TLS), its upgrade request kept, and then handed to the test's
// behaviour. Destroying the server stops its thread and drops every
// connection.
//
// Threading: port(), request() and openGate() may be called from any thread;
// behaviours run on the server's thread.
template <typename NextLayer>
class BasicWebSocketTestServer {
  public:
    using Stream = beast::websocket::stream<NextLayer>;
    using Behaviour = std::function<asio::awaitable<void>(Stream&)>;
    // A behaviour that also sees the upgrade request, to serve by target.
    using RequestBehaviour =
        std::function<asio::awaitable<void>(Stream&, const beast::websocket::request_type&)>;
    static constexpr bool kTls = !std::is_same_v<NextLayer, beast::tcp_stream>;

    // Listens at once, on `port` or one the system picks; connections wait
    // in the backlog until serve().
    explicit BasicWebSocketTestServer(unsigned short port = 0) requires(!kTls)
        : acceptor_(io_, {asio::ip::make_address_v4("127.0.0.1"), port}) {}
    explicit BasicWebSocketTestServer(asio::ssl::context& tls) requires kTls : tls_(&tls) {}

    ~BasicWebSocketTestServer() {
        io_.stop();
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    BasicWebSocketTestServer(const BasicWebSocketTestServer&) = delete;
    BasicWebSocketTestServer& operator=(const BasicWebSocketTestServer&) = delete;

    // Starts serving every connection with `behaviour`. Call once.
    void serve(Behaviour behaviour) {
        serveRequests(
            [behaviour = std::move(behaviour)](Stream& ws, const beast::websocket::request_type&) {
                return behaviour(ws);
            });
    }

    // As serve(), with the behaviour given each upgrade request.
    void serveRequests(RequestBehaviour behaviour) {
        behaviour_ = std::move(behaviour);
        asio::co_spawn(io_, acceptAll(), asio::detached);
        thread_ = std::thread([this] { io_.run(); });
    }

    unsigned short port() const { return port_; }

    // The last upgrade request received.
    beast::websocket::request_type request() const {
        std::lock_guard lock(mutex_);
        return requests_.empty() ? beast::websocket::request_type() : requests_.back();
    }

    // Every upgrade request received, in order.
    std::vector<beast::websocket::request_type> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

    // Lets behaviours waiting in passGate() go on.
    void openGate() {
        asio::post(io_, [this] {
            gateOpen_ = true;
            gate_.cancel();
        });
    }

    // For behaviours: returns once openGate() has been called.
    asio::awaitable<void> passGate() {
        while (!gateOpen_) {
            boost::system::error_code cancelled;
            co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
        }
    }

  private:
    asio::awaitable<void> acceptAll() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
            asio::co_spawn(io_, serveOne(std::move(socket)), asio::detached);
        }
    }

    asio::awaitable<void> serveOne(tcp::socket socket) {
        Stream ws = makeStream(std::move(socket));
        if constexpr (kTls) {
            co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                     asio::use_awaitable);
        }
        beast::flat_buffer buffer;
        beast::websocket::request_type request;
        co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
        {
            std::lock_guard lock(mutex_);
            requests_.push_back(request);
        }
        co_await ws.async_accept(request, asio::use_awaitable);
        co_await behaviour_(ws, request);
    }

    Stream makeStream(tcp::socket socket) {
        if constexpr (kTls) {
            return Stream(std::move(socket), *tls_);
        } else {
            return Stream(std::move(socket));
        }
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_, {asio::ip::make_address_v4("127.0.0.1"), 0}};
    unsigned short port_ = acceptor_.local_endpoint().port();
    asio::ssl::context* tls_ = nullptr;
    RequestBehaviour behaviour_;
    asio::steady_timer gate_{io_, asio::steady_timer::time_point::max()};
    bool gateOpen_ = false;  // server thread only
    mutable std::mutex mutex_;
    std::vector<beast::websocket::request_type> requests_;
    std::thread thread_;
};

using WebSocketTestServer = BasicWebSocketTestServer<beast::tcp_stream>;
using TlsWebSocketTestServer = BasicWebSocketTestServer<beast::ssl_stream<beast::tcp_stream>>;

}  // namespace kelomar::test
