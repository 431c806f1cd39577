// SPDX-License-Identifier: Apache-2.0
#include "support/network/web_socket_test_server.h"

#include <utility>

namespace kelomar::test {

// Runs a WebSocket server on loopback that treats each connection as the test's behaviour says.
// serveRequests(), which serve() also goes through, stores the behaviour, starts the accept loop
// and runs io_ on a thread; acceptAll() then spawns one serveOne() per connection, so that several
// can be served at once. Received requests are kept under a mutex, since tests read them from
// other threads. The gate lets a behaviour pause in passGate() until the test calls openGate().
WebSocketTestServer::WebSocketTestServer(unsigned short port)
    : acceptor_(io_, {asio::ip::address_v4::loopback(), port}),
      port_(acceptor_.local_endpoint().port()) {}

WebSocketTestServer::WebSocketTestServer(asio::ssl::context& tls) : WebSocketTestServer() {
    // Only the address is kept, so the context must outlive the server.
    tls_ = &tls;
}

WebSocketTestServer::~WebSocketTestServer() {
    // The accept loop never finishes by itself, so run() returns only because of this stop.
    io_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void WebSocketTestServer::serve(Behaviour behaviour) {
    serveRequests([behaviour = std::move(behaviour)](
                      Stream& ws, const beast::websocket::request_type&) { return behaviour(ws); });
}

void WebSocketTestServer::serveRequests(RequestBehaviour behaviour) {
    behaviour_ = std::move(behaviour);
    asio::co_spawn(io_, acceptAll(), asio::detached);
    // Call this once per server: assigning to a thread that is still joinable ends the program.
    thread_ = std::thread([this] { io_.run(); });
}

beast::websocket::request_type WebSocketTestServer::request() const {
    std::lock_guard lock(mutex_);
    return requests_.empty() ? beast::websocket::request_type() : requests_.back();
}

std::vector<beast::websocket::request_type> WebSocketTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void WebSocketTestServer::openGate() {
    // Posted, so that the flag and the timer change on the thread that runs io_. The flag is set
    // before the cancel, so that a woken passGate() finds it open.
    asio::post(io_, [this] {
        gateOpen_ = true;
        gate_.cancel();
    });
}

asio::awaitable<void> WebSocketTestServer::passGate() {
    while (!gateOpen_) {
        boost::system::error_code cancelled;
        // The cancel arrives as an error code rather than an exception; the loop then checks the
        // flag again.
        co_await gate_.async_wait(asio::redirect_error(asio::use_awaitable, cancelled));
    }
}

asio::awaitable<void> WebSocketTestServer::acceptAll() {
    for (;;) {
        tcp::socket socket = co_await acceptor_.async_accept(asio::use_awaitable);
        asio::co_spawn(io_, serveOne(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> WebSocketTestServer::serveOne(tcp::socket socket) {
    Stream ws = tls_ != nullptr ? Stream(ByteStream(beast::tcp_stream(std::move(socket)), *tls_))
                                : Stream(ByteStream(beast::tcp_stream(std::move(socket))));
    if (tls_ != nullptr) {
        co_await ws.next_layer().async_handshake(asio::ssl::stream_base::server,
                                                 asio::use_awaitable);
    }
    beast::flat_buffer buffer;
    beast::websocket::request_type request;
    // The upgrade request is read here, not by async_accept, so that it can be recorded and handed
    // to the behaviour. It is recorded before the accept, so a connected client's request is
    // already in requests().
    co_await beast::http::async_read(ws.next_layer(), buffer, request, asio::use_awaitable);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
    }
    co_await ws.async_accept(request, asio::use_awaitable);
    co_await behaviour_(ws, request);
}

asio::awaitable<void> readUntilClosed(WebSocketTestServer::Stream& ws) {
    beast::flat_buffer buffer;
    boost::system::error_code error;
    // A close from the peer also arrives as an error, which ends the loop.
    while (!error) {
        co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, error));
        buffer.clear();
    }
}

asio::awaitable<void> echo(WebSocketTestServer::Stream& ws) {
    beast::flat_buffer buffer;
    for (;;) {
        co_await ws.async_read(buffer, asio::use_awaitable);
        // Answers text with text and binary with binary.
        ws.text(ws.got_text());
        co_await ws.async_write(buffer.data(), asio::use_awaitable);
        buffer.clear();
    }
}

// `payload` is taken by value so that it lives in the coroutine until the write is done.
asio::awaitable<void> sendMessage(WebSocketTestServer::Stream& ws, std::string payload,
                                  bool binary) {
    ws.binary(binary);
    co_await ws.async_write(asio::buffer(payload), asio::use_awaitable);
}

asio::awaitable<void> sendPing(WebSocketTestServer::Stream& ws) {
    co_await ws.async_ping({}, asio::use_awaitable);
}

asio::awaitable<void> closeWith(WebSocketTestServer::Stream& ws, std::uint16_t code) {
    co_await ws.async_close(beast::websocket::close_reason(code), asio::use_awaitable);
}

}  // namespace kelomar::test
