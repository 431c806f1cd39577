#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "connection_slot.h"
#include "pipes/asio.h"

namespace kelomar::relay {

class SharedState;

// What a listening port serves: the relay (WebSocket endpoints, /healthz and,
// unless metrics have a port of their own, /metrics), or only the metrics.
enum class PortRole { relay, metrics };

// A socket from accept to its first request: from a trusted proxy its PROXY
// protocol header, the TLS handshake when the relay serves TLS, then one HTTP
// request (whose X-Forwarded-For a trusted proxy may add), all within the
// upgrade time-out. The client's address so found is the one that the
// limits count and the log shows. A
// WebSocket upgrade to /v1/host, /v1/connect or /v1/accept becomes the
// session of that kind, which takes the socket over; GET /healthz and GET
// /metrics are answered where the port's role serves them; anything else
// gets 404. One request per connection.
//
// Threading: run() from any thread; everything else on the strand of its
// socket, which the WebSocket session it becomes keeps. Lifetime: kept by its
// pending operations; the SharedState and the TLS context must outlive it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // `tls`: the server context, or nullptr for plain connections.
    HttpSession(tcp::socket socket, ConnectionSlot slot, PortRole role, SharedState& state,
                asio::ssl::context* tls);

    void run();

  private:
    void onRun();
    using Stream = std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>;
    using Parser = beast::http::request_parser<beast::http::empty_body>;

    static Stream makeStream(tcp::socket socket, asio::ssl::context* tls);

    // From a trusted proxy: its PROXY protocol header, if it sends one.
    void readProxyHeader();
    void onProxyBytes(const boost::system::error_code& error, std::size_t bytes);
    // Counts the socket against the client a trusted proxy named, unless that
    // is a trusted proxy too; false at the client's cap.
    bool countSource();
    // The TLS handshake when the relay serves TLS, else the request.
    void start();
    void onHandshake(const boost::system::error_code& error, std::size_t used);
    void readRequest();
    void onRequest(const boost::system::error_code& error, std::size_t bytes);
    // true when the request was an upgrade to a WebSocket endpoint.
    bool upgrade(const Parser::value_type& request);
    void respond(beast::http::status status, std::string body, std::string_view contentType);
    void onResponded(const boost::system::error_code& error, std::size_t bytes);

    PortRole role_;
    SharedState& state_;
    asio::ip::address from_;
    Stream stream_;
    std::optional<ConnectionSlot> slot_;  // handed to the WebSocket session
    beast::flat_buffer proxyBytes_;       // the first bytes from a trusted proxy
    beast::flat_buffer buffer_;
    Parser parser_;
    beast::http::response<beast::http::string_body> response_;
};

}  // namespace kelomar::relay
