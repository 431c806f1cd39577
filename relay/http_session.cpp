// SPDX-License-Identifier: Apache-2.0
#include "http_session.h"

#include <sstream>

#include "client_session.h"
#include "cluster/cluster_greeting.h"
#include "cluster/cluster_node.h"
#include "cluster/cluster_registry.h"
#include "cluster/cluster_splice.h"
#include "cluster/outgoing_link.h"
#include "credentials.h"
#include "data_session.h"
#include "host_session.h"
#include "proxy_header.h"
#include "request_target.h"
#include "shared_state.h"

namespace kelomar::relay {

namespace http = beast::http;
namespace websocket = beast::websocket;

namespace {

constexpr std::uint32_t kHeaderLimit = 8 * 1024;

asio::ip::address remoteAddress(const tcp::socket& socket) {
    boost::system::error_code error;
    const tcp::endpoint peer = socket.remote_endpoint(error);
    return error ? asio::ip::address() : peer.address();
}

std::string_view toStd(beast::string_view text) {
    return {text.data(), text.size()};
}

// The bearer header's value; empty unless the request has exactly one.
std::string_view authorization(const http::request<http::empty_body>& request) {
    return request.count(http::field::authorization) == 1
               ? toStd(request[http::field::authorization])
               : std::string_view();
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, ConnectionSlot slot, PortRole role, SharedState& state,
                         asio::ssl::context* tls)
    : role_(role),
      state_(state),
      from_(remoteAddress(socket)),
      stream_(makeStream(std::move(socket), tls)),
      slot_(std::move(slot)) {}

HttpSession::HttpSession(Stream stream, ConnectionSlot slot, PortRole role, SharedState& state)
    : role_(role), state_(state), stream_(std::move(stream)), slot_(std::move(slot)) {}

HttpSession::Stream HttpSession::makeStream(tcp::socket socket, asio::ssl::context* tls) {
    beast::tcp_stream plain(std::move(socket));
    if (tls == nullptr) {
        return plain;
    }
    return Stream(std::in_place_index<1>, std::move(plain), *tls);
}

void HttpSession::run() {
    const asio::any_io_executor strand = std::visit(
        [](auto& stream) { return asio::any_io_executor(stream.get_executor()); }, stream_);
    asio::dispatch(strand, beast::bind_front_handler(&HttpSession::onRun, shared_from_this()));
}

void HttpSession::onRun() {
    std::visit(
        [&](auto& stream) {
            beast::get_lowest_layer(stream).expires_after(state_.options().upgradeTimeout);
        },
        stream_);
    if (state_.options().trustedProxies.trusts(from_)) {
        readProxyHeader();
    } else {
        start();
    }
}

void HttpSession::runForwarded(Forwarder forwarder, const asio::ip::address& from,
                               std::string_view received) {
    forwarder_ = std::move(forwarder);
    from_ = from;
    std::visit(
        [&](auto& stream) {
            beast::get_lowest_layer(stream).expires_after(state_.options().upgradeTimeout);
        },
        stream_);
    buffer_.commit(asio::buffer_copy(buffer_.prepare(received.size()), asio::buffer(received)));
    readRequest();
}

void HttpSession::readProxyHeader() {
    std::visit(
        [&](auto& stream) {
            beast::get_lowest_layer(stream).async_read_some(
                proxyBytes_.prepare(ProxyHeader::kMaxLength - proxyBytes_.size()),
                beast::bind_front_handler(&HttpSession::onProxyBytes, shared_from_this()));
        },
        stream_);
}

void HttpSession::onProxyBytes(const boost::system::error_code& error, std::size_t bytes) {
    if (error) {
        return;
    }
    proxyBytes_.commit(bytes);
    const ProxyHeader header = ProxyHeader::parse(
        {static_cast<const std::uint8_t*>(proxyBytes_.data().data()), proxyBytes_.size()});
    switch (header.status) {
        case ProxyHeader::Status::incomplete:
            readProxyHeader();
            return;
        case ProxyHeader::Status::invalid:
            state_.logSummary().note("dropped a connection with a broken PROXY header",
                                     "from " + from_.to_string());
            return;
        case ProxyHeader::Status::complete:
            if (header.source) {
                from_ = unmapped(*header.source);
                if (!countSource()) {
                    return;
                }
            }
            proxyBytes_.consume(header.length);
            break;
        case ProxyHeader::Status::absent:
            break;
    }
    start();
}

bool HttpSession::countSource() {
    if (state_.options().trustedProxies.trusts(from_) ||
        slot_->countSource(state_.sources(), from_)) {
        return true;
    }
    state_.metrics().refused();
    state_.logSummary().note("dropped a connection beyond the cap per source",
                             "from " + from_.to_string());
    return false;
}

void HttpSession::start() {
    if (auto* tls = std::get_if<1>(&stream_)) {
        // What came after the PROXY header begins the handshake.
        tls->async_handshake(
            asio::ssl::stream_base::server, proxyBytes_.data(),
            beast::bind_front_handler(&HttpSession::onHandshake, shared_from_this()));
    } else {
        buffer_.commit(asio::buffer_copy(buffer_.prepare(proxyBytes_.size()), proxyBytes_.data()));
        proxyBytes_ = {};
        readRequest();
    }
}

void HttpSession::onHandshake(const boost::system::error_code& error, std::size_t) {
    proxyBytes_ = {};
    if (!error) {
        readRequest();
    }
}

void HttpSession::readRequest() {
    parser_.header_limit(kHeaderLimit);
    std::visit(
        [&](auto& stream) {
            http::async_read(
                stream, buffer_, parser_,
                beast::bind_front_handler(&HttpSession::onRequest, shared_from_this()));
        },
        stream_);
}

void HttpSession::onRequest(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;
    }
    const Parser::value_type& request = parser_.get();
    // A forwarded connection's client address came with its cluster link.
    if (const TrustedProxies& proxies = state_.options().trustedProxies;
        role_ != PortRole::cluster && proxies.trusts(from_)) {
        std::vector<std::string_view> forwardedFor;
        const auto [first, last] = request.equal_range("X-Forwarded-For");
        for (auto field = first; field != last; ++field) {
            forwardedFor.push_back(toStd(field->value()));
        }
        const std::optional<asio::ip::address> client = proxies.client(forwardedFor, from_);
        if (!client) {
            state_.logSummary().note("refused a request with a broken X-Forwarded-For",
                                     "from " + from_.to_string());
            respond(http::status::bad_request, "bad X-Forwarded-For\n", "text/plain");
            return;
        }
        if (*client != from_) {
            from_ = *client;
            if (!countSource()) {
                respond(http::status::too_many_requests, "too many connections\n", "text/plain");
                return;
            }
        }
    }
    if (state_.stopping()) {
        respond(http::status::service_unavailable, "stopping\n", "text/plain");
        return;
    }
    const bool servesRelay = role_ == PortRole::relay;
    if (role_ != PortRole::metrics && websocket::is_upgrade(request)) {
        if (!upgrade(request)) {
            respond(http::status::not_found, "not found\n", "text/plain");
        }
        return;
    }
    const std::optional<RequestTarget> target = RequestTarget::parse(toStd(request.target()));
    const std::string path = target ? target->path() : std::string();
    const bool servesMetrics =
        role_ == PortRole::metrics || (servesRelay && !state_.options().metricsListen);
    const ViewerPage* viewer = servesRelay ? state_.viewer() : nullptr;
    if (request.method() == http::verb::get && path == "/healthz") {
        respond(http::status::ok, "ok", "text/plain");
    } else if (std::optional<ViewerResponse> page =
                   viewer ? viewer->respond(request.method(), path, state_.options().tls())
                          : std::nullopt) {
        respond(*page);
    } else if (servesMetrics && request.method() == http::verb::get && path == "/metrics") {
        respond(http::status::ok, state_.renderMetrics(), "text/plain; version=0.0.4");
    } else {
        respond(http::status::not_found, "not found\n", "text/plain");
    }
}

bool HttpSession::upgrade(const Parser::value_type& request) {
    const std::optional<RequestTarget> target = RequestTarget::parse(toStd(request.target()));
    const std::string path = target ? target->path() : std::string();
    // Other nodes forward clients and data connections; hosts come directly.
    const bool allowed = path == "/v1/connect" || path == "/v1/accept" ||
                         (path == "/v1/host" && role_ == PortRole::relay);
    if (!allowed) {
        return false;
    }
    const std::string hostId = target->query("id");
    // Control connections stay where they land; a data connection with a
    // wrong token is refused here, not forwarded.
    const bool forwardable =
        role_ == PortRole::relay && state_.cluster() != nullptr && isHostId(hostId) &&
        (path == "/v1/connect" ||
         (path == "/v1/accept" && authorizesHost(authorization(request), hostId))) &&
        state_.findHost(hostId) == nullptr;
    // A client pays here too before the registry is asked: a flood of
    // connects cannot become a flood of lookups. (The holder charges the
    // client's address again, against its own bucket.)
    if (forwardable && (path == "/v1/accept" || state_.allowClient(from_))) {
        forwardOrOpen(hostId);
    } else {
        openSession();
    }
    return true;
}

void HttpSession::forwardOrOpen(const std::string& hostId) {
    const auto executor = std::visit([](auto& stream) { return stream.get_executor(); }, stream_);
    state_.cluster()->registry().lookup(
        hostId, [self = shared_from_this(), executor](std::optional<tcp::endpoint> holder) {
            asio::dispatch(executor, [self, holder] {
                if (holder && self->state_.cluster() != nullptr) {
                    self->forward(*holder);
                } else {
                    self->openSession();
                }
            });
        });
}

void HttpSession::forward(const tcp::endpoint& holder) {
    ClusterNode& node = *state_.cluster();
    const auto executor = std::visit([](auto& stream) { return stream.get_executor(); }, stream_);
    OutgoingLink::open(
        executor, holder, node.tls().client(),
        cluster_greeting::introductionLine(node.name(), from_), state_.options().upgradeTimeout,
        [self = shared_from_this(), holder](std::variant<OutgoingLink::Stream, LinkError> link) {
            ClusterNode* cluster = self->state_.cluster();
            if (cluster == nullptr) {
                return;
            }
            std::optional<ForwardedConnections::Ticket> ticket = cluster->forwarded().enter(holder);
            if (!ticket) {
                // This node is stopping: the session it opens here closes with 1001.
                self->openSession();
                return;
            }
            // Served here, where the host is not: the client hears what it
            // hears when no node holds the host.
            if (const auto* error = std::get_if<LinkError>(&link)) {
                if (error->kind == LinkError::Kind::unauthenticated) {
                    cluster->refusals().refused(holder, *error);
                } else {
                    cluster->metrics().forwardFailed();
                    self->state_.logSummary().note(
                        "served a connection here: the node that holds its host did not answer",
                        "from " + self->from_.to_string());
                }
                self->openSession();
                return;
            }
            cluster->refusals().proven(holder);
            cluster->metrics().forwarded();
            // The request as it came, then whatever followed it; without the
            // host's token, checked here already: the holder takes the
            // authenticated link's word, and the token stays with the nodes
            // the host itself talks to.
            Parser::value_type forwarded = self->parser_.get();
            forwarded.erase(http::field::authorization);
            std::ostringstream request;
            request << forwarded;
            std::string bytes = request.str();
            bytes.append(static_cast<const char*>(self->buffer_.data().data()),
                         self->buffer_.size());
            // A write to either side may wait as long as a relayed session
            // may be silent: a phone on a slow link is not dropped sooner
            // than on a single relay. Closing takes as long as a close
            // handshake may.
            const RelayOptions& options = self->state_.options();
            auto splice = std::make_shared<ClusterSplice>(
                std::move(self->stream_), std::move(std::get<OutgoingLink::Stream>(link)),
                std::move(*self->slot_), std::move(*ticket), options.idleTimeout,
                options.upgradeTimeout);
            self->slot_.reset();
            splice->start(std::move(bytes));
        });
}

void HttpSession::openSession() {
    const Parser::value_type& request = parser_.get();
    const std::optional<RequestTarget> target = RequestTarget::parse(toStd(request.target()));
    const std::string path = target->path();
    WebSocketStream stream = std::visit(
        [](auto& next) {
            using Next = std::decay_t<decltype(next)>;
            return WebSocketStream(websocket::stream<Next>(std::move(next)));
        },
        stream_);
    const std::string hostId = target->query("id");
    std::shared_ptr<WebSocketSession> session;
    if (path == "/v1/host") {
        session =
            std::make_shared<HostSession>(std::move(stream), std::move(*slot_), state_, from_,
                                          hostId, authorizesHost(authorization(request), hostId));
    } else if (path == "/v1/connect") {
        session = std::make_shared<ClientSession>(std::move(stream), std::move(*slot_), state_,
                                                  from_, hostId);
    } else {
        // On the cluster port, the node that forwarded it checked the token.
        const bool authorized =
            role_ == PortRole::cluster || authorizesHost(authorization(request), hostId);
        session = std::make_shared<DataSession>(std::move(stream), std::move(*slot_), state_, from_,
                                                hostId, target->query("session"), authorized);
    }
    slot_.reset();
    if (forwarder_) {
        session->forwardedBy(std::move(*forwarder_));
    }
    session->run(request);
}

void HttpSession::respond(http::status status, std::string body, std::string_view contentType) {
    response_.result(status);
    response_.version(11);
    response_.set(http::field::server, "kelomar-relay");
    response_.set(http::field::content_type,
                  beast::string_view(contentType.data(), contentType.size()));
    response_.keep_alive(false);
    response_.body() = std::move(body);
    response_.prepare_payload();
    std::visit(
        [&](auto& stream) {
            http::async_write(
                stream, response_,
                beast::bind_front_handler(&HttpSession::onResponded, shared_from_this()));
        },
        stream_);
}

void HttpSession::respond(const ViewerResponse& page) {
    page_.result(page.status);
    page_.version(11);
    page_.set(http::field::server, "kelomar-relay");
    for (const auto& [name, value] : page.headers) {
        page_.set(beast::string_view(name.data(), name.size()), value);
    }
    page_.keep_alive(false);
    // The headers say the length, a HEAD's too: not prepare_payload(), which
    // would take it from the body.
    page_.body() = {page.body.data(), page.body.size()};
    std::visit(
        [&](auto& stream) {
            http::async_write(
                stream, page_,
                beast::bind_front_handler(&HttpSession::onResponded, shared_from_this()));
        },
        stream_);
}

void HttpSession::onResponded(const boost::system::error_code& error, std::size_t) {
    if (error) {
        return;
    }
    if (auto* tls = std::get_if<1>(&stream_)) {
        tls->async_shutdown([self = shared_from_this()](const boost::system::error_code&) {});
    } else {
        boost::system::error_code ignored;
        std::get<0>(stream_).socket().shutdown(tcp::socket::shutdown_send, ignored);
    }
}

}  // namespace kelomar::relay
