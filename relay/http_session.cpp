// SPDX-License-Identifier: Apache-2.0
#include "http_session.h"

#include "client_session.h"
#include "data_session.h"
#include "host_directory.h"
#include "host_session.h"
#include "proxy_header.h"
#include "server_tls.h"
#include "shared_state.h"

namespace kelomar::relay {

namespace http = beast::http;

namespace {

// Takes an accepted socket to one HTTP answer or to a WebSocket session, one asynchronous step at
// a time. accept() claims the slot, and run() leads through an optional PROXY header, an optional
// TLS handshake, the request and its route; runForwarded() joins that path at the request. The
// pending operation holds the shared pointer that keeps the object alive, so a step that returns
// without starting another ends the connection. Opening a session moves stream_ and slot_ out,
// after which nothing here may use them.
constexpr std::uint32_t kHeaderLimit = 8 * 1024;

asio::ip::address remoteAddress(const tcp::socket& socket) {
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? asio::ip::address() : peer.address();
}

}  // namespace

void HttpSession::accept(tcp::socket socket, PortRole role, SharedState& state, ServerTls* tls) {
    std::optional<ConnectionSlot> slot =
        role == PortRole::metrics ? state.takeMetricsSlot() : state.takeSlot();
    // Returning destroys the socket, which closes it: the client gets no HTTP answer, since
    // neither a handshake nor a request has been read.
    if (!slot) {
        state.metrics().refused();
        return;
    }
    ClientAddress client(state, remoteAddress(socket));
    // A trusted proxy's connections count against the client it names.
    if (role != PortRole::metrics && !client.countSource(*slot)) {
        return;
    }
    beast::tcp_stream plain(std::move(socket));
    // Fetched anew for each connection and held while the stream is built from it. Without `tls`
    // the pointer is null, which selects the plain stream.
    const std::shared_ptr<asio::ssl::context> context = tls ? tls->current() : nullptr;
    ByteStream stream =
        context ? ByteStream(std::move(plain), *context) : ByteStream(std::move(plain));
    std::make_shared<HttpSession>(std::move(stream), std::move(*slot), role, state, client)->run();
}

HttpSession::HttpSession(ByteStream stream, ConnectionSlot slot, PortRole role, SharedState& state,
                         ClientAddress client)
    : role_(role),
      state_(state),
      client_(client),
      stream_(std::move(stream)),
      slot_(std::move(slot)) {}

void HttpSession::run() {
    // Onto the connection's own strand, from the listener's.
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&HttpSession::onRun, shared_from_this()));
}

void HttpSession::onRun() {
    // One deadline for the phases that follow. They do not renew it, so a client that sends a byte
    // now and then gains no time.
    beast::get_lowest_layer(stream_).expires_after(state_.options().upgradeTimeout);
    if (client_.awaitsProxyHeader()) {
        readProxyHeader();
    } else {
        secure();
    }
}

// Used in place of run(), for a stream whose address and TLS phases are over. It does not
// dispatch, so the caller must already be on the stream's strand. `received` is copied into
// buffer_, where the parser looks before it reads from the stream.
void HttpSession::runForwarded(std::shared_ptr<const Forwarder> forwarder,
                               std::string_view received) {
    forwarder_ = std::move(forwarder);
    beast::get_lowest_layer(stream_).expires_after(state_.options().upgradeTimeout);
    buffer_.commit(asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received)));
    readRequest();
}

// The client-address phase, from a trusted proxy.

void HttpSession::readProxyHeader() {
    // Asks only for what is still missing up to kMaxLength, so preread_ cannot grow beyond it.
    beast::get_lowest_layer(stream_).async_read_some(
        preread_.prepare(ProxyHeader::kMaxLength - preread_.size()),
        beast::bind_front_handler(&HttpSession::onProxyBytes, shared_from_this()));
}

void HttpSession::onProxyBytes(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        return;
    }
    preread_.commit(bytes);
    // Gets all bytes so far, not just the new ones: a header split over several reads is parsed
    // from its start each time.
    const ClientAddress::ProxyStep step = client_.readProxyHeader(
        {static_cast<const std::uint8_t*>(preread_.data().data()), preread_.size()}, slot_);
    switch (step.next) {
        case ClientAddress::ProxyStep::Next::readMore:
            readProxyHeader();
            return;
        case ClientAddress::ProxyStep::Next::drop:
            return;
        case ClientAddress::ProxyStep::Next::go:
            // Drops the header alone. If 60 bytes have come and the header takes 28, the other 32
            // already belong to the handshake or the request.
            preread_.consume(step.length);
            secure();
            return;
    }
}

// The TLS phase: what came after a PROXY header begins the handshake.

void HttpSession::secure() {
    if (stream_.tls() != nullptr) {
        stream_.async_handshake(
            asio::ssl::stream_base::server, preread_.data(),
            beast::bind_front_handler(&HttpSession::onSecured, shared_from_this()));
        return;
    }
    // Without TLS, the bytes left over are the start of the request and must come before anything
    // still in the socket.
    buffer_.commit(asio::buffer_copy(buffer_.prepare(preread_.size()), preread_.data()));
    preread_ = {};
    readRequest();
}

void HttpSession::onSecured(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;
    }
    // Not earlier: the handshake was given a view of these bytes, which had to stay valid until it
    // completed.
    preread_ = {};
    readRequest();
}

// The request, then its route.

void HttpSession::readRequest() {
    parser_.header_limit(kHeaderLimit);
    http::async_read(stream_, buffer_, parser_,
                     beast::bind_front_handler(&HttpSession::onRequest, shared_from_this()));
}

void HttpSession::onRequest(const boost::system::error_code& error, std::size_t) {
    // A header over kHeaderLimit or a request that brings a body ends up here too, and the
    // connection closes without an answer.
    if (error) {
        return;
    }
    request_ = parser_.release();
    // A forwarded connection's client came with its cluster link.
    if (role_ != PortRole::cluster) {
        if (std::optional<Answer> refusal = client_.readForwardedFor(request_, slot_)) {
            answer(std::move(*refusal));
            return;
        }
    }
    Route routed = state_.router().route(request_, role_, state_.stopping());
    if (auto* opening = std::get_if<OpenSession>(&routed)) {
        open(std::move(*opening));
    } else if (const auto* page = std::get_if<ViewerResponse>(&routed)) {
        answer(*page);
    } else if (std::holds_alternative<ServeMetrics>(routed)) {
        answer({http::status::ok, "text/plain; version=0.0.4", state_.renderMetrics()});
    } else {
        // Only an Answer may be left by now: for any other alternative std::get would throw.
        answer(std::move(std::get<Answer>(routed)));
    }
}

// The content: an answer, or a session here or on the relay that holds its host.

void HttpSession::answer(Answer reply) {
    response_.result(reply.status);
    response_.version(11);
    response_.set(http::field::server, "kelomar-relay");
    response_.set(http::field::content_type, reply.contentType);
    response_.keep_alive(false);
    response_.body() = std::move(reply.body);
    response_.prepare_payload();
    // response_ is a member because the write refers to it until onAnswered(). The connection
    // serves one request, so nothing is read afterwards.
    http::async_write(stream_, response_,
                      beast::bind_front_handler(&HttpSession::onAnswered, shared_from_this()));
}

void HttpSession::answer(const ViewerResponse& page) {
    page_.result(page.status);
    page_.version(11);
    page_.set(http::field::server, "kelomar-relay");
    // set() replaces a field of the same name, so the page's headers win over the server field
    // above, while keep_alive(false) below still settles Connection.
    for (const auto& [name, value] : page.headers) {
        page_.set(beast::string_view(name.data(), name.size()), value);
    }
    page_.keep_alive(false);
    // The headers say the length, a HEAD's too: not prepare_payload(), which
    // would take it from the body.
    page_.body() = {page.body.data(), page.body.size()};
    http::async_write(stream_, page_,
                      beast::bind_front_handler(&HttpSession::onAnswered, shared_from_this()));
}

void HttpSession::onAnswered(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;
    }
    // TLS says goodbye with its own closing message, and the empty handler keeps the object alive
    // until that exchange ends. A plain connection just ends its sending side, after the response.
    if (stream_.tls() != nullptr) {
        stream_.async_shutdown([self = shared_from_this()](const boost::system::error_code&) {});
    } else {
        boost::system::error_code ignored;
        beast::get_lowest_layer(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

void HttpSession::open(OpenSession opening) {
    // Kept in the object, since forward() may give the connection back after this call has
    // returned.
    opening_ = std::move(opening);
    if (!opening_->forwardable || state_.findHost(opening_->hostId) != nullptr) {
        openSession(std::move(stream_), std::move(slot_));
        return;
    }
    // The host id is copied, not moved: openSession() needs it again if the handover comes back.
    // Bytes that came behind the request go along, as the other relay cannot read them from the
    // socket any more.
    Handover handover{std::move(stream_),
                      std::move(slot_),
                      opening_->kind,
                      opening_->hostId,
                      client_.address(),
                      std::move(request_),
                      std::string(static_cast<const char*>(buffer_.data().data()), buffer_.size())};
    state_.directory().forward(std::move(handover), [self = shared_from_this()](Handover back) {
        self->onServedHere(std::move(back));
    });
}

void HttpSession::onServedHere(Handover handover) {
    // The request was moved into the handover and is needed again for the upgrade. Stream and slot
    // pass straight on to the session.
    request_ = std::move(handover.request);
    openSession(std::move(handover.stream), std::move(handover.slot));
}

void HttpSession::openSession(ByteStream connection, ConnectionSlot slot) {
    WebSocketStream stream(std::move(connection));
    const OpenSession& opening = *opening_;
    std::shared_ptr<WebSocketSession> session;
    switch (opening.kind) {
        case ConnectionKind::host:
            session = std::make_shared<HostSession>(std::move(stream), std::move(slot), state_,
                                                    client_.address(), opening.hostId,
                                                    opening.authorized);
            break;
        case ConnectionKind::client:
            session = std::make_shared<ClientSession>(std::move(stream), std::move(slot), state_,
                                                      client_.address(), opening.hostId);
            break;
        case ConnectionKind::data:
            session = std::make_shared<DataSession>(std::move(stream), std::move(slot), state_,
                                                    client_.address(), opening.hostId,
                                                    opening.sessionId, opening.authorized);
            break;
    }
    // Before run(), so that the session knows its forwarder from its first step.
    if (forwarder_) {
        session->forwardedBy(std::move(forwarder_));
    }
    // The session carries on by itself from here. Nothing pending holds this object any longer, so
    // request_ can be relied on only during the call.
    session->run(request_);
}

}  // namespace kelomar::relay
