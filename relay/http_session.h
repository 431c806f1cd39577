// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "client_address.h"
#include "connection_slot.h"
#include "forwarder.h"
#include "handover.h"
#include "http_request.h"
#include "pipes/asio.h"
#include "pipes/byte_stream.h"
#include "router.h"

namespace kelomar::relay {

class ServerTls;
class SharedState;

// A socket from accept to its first request, in phases, all within the
// upgrade time-out:
//   client address  from a trusted proxy, its PROXY protocol header
//                   (ClientAddress);
//   TLS             the handshake, when the relay serves TLS;
//   request         one HTTP request, and from a trusted proxy its
//                   X-Forwarded-For (ClientAddress again);
//   route           what the request asks for (Router, pure);
//   content         an answer (the viewer page's among them), a WebSocket
//                   session of the kind asked for, which takes the socket
//                   over, or for a host held elsewhere, the relay that holds
//                   it (the HostDirectory), which gets the connection whole
//                   or gives it back to be served here.
// One request per connection.
//
// Threading: run() from any thread; everything else on the strand of its
// socket, which the session it becomes keeps. Lifetime: kept by its pending
// operations; the SharedState must outlive it.
class HttpSession : public std::enable_shared_from_this<HttpSession> {
  public:
    // Serves a socket accepted on a port of `role` (not the cluster port) as
    // long as the port's cap and, from a peer that is not a trusted proxy,
    // the cap per source leave room for it; otherwise closes it, counted.
    // `tls`: the server's certificate, nullptr for plain connections; the
    // connection takes the context current now.
    static void accept(tcp::socket socket, PortRole role, SharedState& state, ServerTls* tls);

    HttpSession(ByteStream stream, ConnectionSlot slot, PortRole role, SharedState& state,
                ClientAddress client);

    void run();
    // For a connection the relay `forwarder` forwarded, whose TLS is done
    // and whose client came with it: `received` is what already arrived of
    // its request.
    void runForwarded(std::shared_ptr<const Forwarder> forwarder, std::string_view received);

  private:
    using Parser = beast::http::request_parser<beast::http::empty_body>;

    void onRun();
    void readProxyHeader();
    void onProxyBytes(const boost::system::error_code& error, std::size_t bytes);
    void secure();
    void onSecured(const boost::system::error_code& error, std::size_t used);
    void readRequest();
    void onRequest(const boost::system::error_code& error, std::size_t bytes);
    void answer(Answer reply);
    // The viewer page's, as it is: its body points into the page's files.
    void answer(const ViewerResponse& page);
    void onAnswered(const boost::system::error_code& error, std::size_t bytes);
    // Opens the session here, unless its host is held elsewhere.
    void open(OpenSession opening);
    void onServedHere(Handover handover);
    void openSession(ByteStream connection, ConnectionSlot slot);

    PortRole role_;
    SharedState& state_;
    ClientAddress client_;
    std::shared_ptr<const Forwarder> forwarder_;  // on the cluster port
    ByteStream stream_;
    ConnectionSlot slot_;         // handed on with the stream
    beast::flat_buffer preread_;  // what came before TLS: after a PROXY header
    beast::flat_buffer buffer_;
    Parser parser_;
    HttpRequest request_;                 // once read
    std::optional<OpenSession> opening_;  // once routed to a session
    beast::http::response<beast::http::string_body> response_;
    beast::http::response<beast::http::span_body<const char>>
        page_;  // points into the page's files
};

}  // namespace kelomar::relay
