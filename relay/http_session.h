// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <variant>

#include "connection_slot.h"
#include "pipes/asio.h"
#include "viewer_page.h"
#include "web_socket_session.h"

namespace kelomar::relay {

class SharedState;

// What a listening port serves: the relay (WebSocket endpoints, /healthz and,
// unless metrics have a port of their own, /metrics), only the metrics, or
// the connections other nodes of a cluster forward (after an IncomingLink:
// /v1/connect and /v1/accept only).
enum class PortRole { relay, metrics, cluster };

// A socket from accept to its first request: from a trusted proxy its PROXY
// protocol header, the TLS handshake when the relay serves TLS, then one HTTP
// request (whose X-Forwarded-For a trusted proxy may add), all within the
// upgrade time-out. The client's address so found is the one that the
// limits count and the log shows. A
// WebSocket upgrade to /v1/host, /v1/connect or /v1/accept becomes the
// session of that kind, which takes the socket over; GET /healthz and GET
// /metrics are answered where the port's role serves them, the viewer page
// (ViewerPage) on the relay's own port only; anything else gets 404. One
// request per connection.
//
// In a cluster, a /v1/connect or an authorized /v1/accept for a host that is
// not held here is looked up in the registry; when another node holds it,
// the connection is forwarded to that node (ClusterSplice), whole but for
// the host's token: only a node that proved it holds the cluster secret gets
// a request in on the cluster port, and it forwards only an authorized
// /v1/accept, so there one counts as authorized. When no node holds it,
// Redis does not answer, or the holder cannot be reached or does not prove
// it holds the secret, it is served here as on a single relay.
//
// Threading: run() from any thread; everything else on the strand of its
// socket, which the WebSocket session it becomes keeps. Lifetime: kept by its
// pending operations; the SharedState must outlive it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    using Stream = std::variant<beast::tcp_stream, beast::ssl_stream<beast::tcp_stream>>;

    // `tls`: the server context, or nullptr for plain connections; used only
    // here (the connection holds on to what it needs of it).
    HttpSession(tcp::socket socket, ConnectionSlot slot, PortRole role, SharedState& state,
                asio::ssl::context* tls);
    // For a stream whose TLS handshake is done (a cluster link).
    HttpSession(Stream stream, ConnectionSlot slot, PortRole role, SharedState& state);

    void run();
    // For a connection the node `forwarder` names forwarded: the client is at
    // `from`, and `received` is what already arrived after the link's
    // greeting.
    void runForwarded(Forwarder forwarder, const asio::ip::address& from,
                      std::string_view received);

  private:
    void onRun();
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
    // Forwards the upgrade to the node that holds `hostId`, if another does.
    void forwardOrOpen(const std::string& hostId);
    void forward(const tcp::endpoint& holder);
    // Hands the socket to the WebSocket session the request asks for.
    void openSession();
    void respond(beast::http::status status, std::string body, std::string_view contentType);
    void respond(const ViewerResponse& page);
    void onResponded(const boost::system::error_code& error, std::size_t bytes);

    PortRole role_;
    SharedState& state_;
    asio::ip::address from_;
    std::optional<Forwarder> forwarder_;  // on the cluster port
    Stream stream_;
    std::optional<ConnectionSlot> slot_;  // handed to the WebSocket session
    beast::flat_buffer proxyBytes_;       // the first bytes from a trusted proxy
    beast::flat_buffer buffer_;
    Parser parser_;
    beast::http::response<beast::http::string_body> response_;
    beast::http::response<beast::http::span_body<const char>>
        page_;  // points into the page's files
};

}  // namespace kelomar::relay
