// SPDX-License-Identifier: Apache-2.0
#include "pipes/web_socket_pipe.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <charconv>
#include <utility>

#include "common/parsed_uri.h"
#include "pipes/system_error.h"
#include "pipes/tcp_options.h"

namespace kelomar {
namespace {

namespace websocket = beast::websocket;
using boost::system::error_code;

// A client masks what it sends through this buffer, one write per buffer
// full: at Beast's default of 4 KiB, sending 64 KiB messages runs at a
// quarter of the speed (bench/web_socket_bench).
constexpr std::size_t kWriteBuffer = 65'536;

// Whether the host cannot be reached for now (no name resolution, no route)
// rather than having turned us away; only these are worth trying again.
bool isTransient(const error_code& error) {
    // Refusals and time-outs are not listed, so they end the pipe through retryOrFail() instead of
    // starting another round.
    return error == asio::error::host_not_found || error == asio::error::host_not_found_try_again ||
           error == asio::error::network_down || error == asio::error::network_unreachable ||
           error == asio::error::host_unreachable;
}

// The relay says why it ends a connection through the close code.
TransportError closeError(std::uint16_t code) {
    switch (code) {
        case 4401:
            return TransportError(TransportError::Kind::unauthorized);
        case 4404:
            return TransportError(TransportError::Kind::hostOffline);
        case 4408:
            return TransportError(TransportError::Kind::relayTimeout);
        case 4429:
            return TransportError(TransportError::Kind::rateLimited);
        // Ordinary closes land here too: 1000, a normal closure, gives `closed`.
        default:
            return TransportError(TransportError::Kind::closed);
    }
}

}  // namespace

// The stream is built from endpoint_, so endpoint_ must stay declared before stream_. An unusable
// URL does not throw here: it leaves endpoint_ empty and start() reports it.
WebSocketPipe::WebSocketPipe(asio::any_io_executor executor, const std::string& url,
                             std::optional<std::string> token, asio::ssl::context& tls,
                             WebSocketTiming timing)
    : executor_(executor),
      endpoint_(parse(url)),
      url_(url),
      timing_(timing),
      resolver_(executor),
      retryTimer_(executor),
      stream_(makeStream(executor, endpoint_, tls)) {
    // Concerns outgoing messages only; incoming text and binary messages are both read as bytes.
    stream_.binary(true);
    stream_.read_message_max(kMaxMessage);
    stream_.write_buffer_bytes(kWriteBuffer);
    // The stream lives inside the pipe, so `this` outlives every call.
    stream_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        onControlFrame(kind, payload);
    });
    // The decorator runs when the upgrade request is built, long after this constructor has
    // returned, so it keeps its own copy of the header value.
    if (token) {
        stream_.set_option(websocket::stream_base::decorator(
            [bearer = "Bearer " + *token](websocket::request_type& request) {
                request.set(beast::http::field::authorization, bearer);
            }));
    }
}

std::optional<WebSocketPipe::Endpoint> WebSocketPipe::parse(const std::string& url) {
    const ParsedURI parsed(url);
    // Any other scheme is refused rather than taken as "ws": a mistyped
    // "https://" would otherwise carry the bearer token in the clear.
    if (!parsed.isWebSocket() || parsed.host().empty()) {
        return std::nullopt;
    }
    Endpoint endpoint;
    endpoint.tls = parsed.isSecure();
    const std::uint16_t defaultPort = endpoint.tls ? 443 : 80;
    const std::optional<std::uint16_t> port = parsed.port(defaultPort);
    // Without a usable port the whole URL counts as unusable; the default is not put in its place.
    if (!port) {
        return std::nullopt;
    }
    endpoint.host = parsed.host();
    endpoint.port = std::to_string(*port);
    // Only a port that differs from the scheme's default is named: "ws" to ::1 on 8080 gives
    // "[::1]:8080", while "wss" to example.com on 443 gives just "example.com".
    endpoint.hostHeader = parsed.hostIsIPv6() ? "[" + endpoint.host + "]" : endpoint.host;
    if (*port != defaultPort) {
        endpoint.hostHeader += ":" + endpoint.port;
    }
    endpoint.target = parsed.target();
    return endpoint;
}

WebSocketStream WebSocketPipe::makeStream(const asio::any_io_executor& executor,
                                          const std::optional<Endpoint>& endpoint,
                                          asio::ssl::context& tls) {
    if (endpoint && endpoint->tls) {
        return WebSocketStream(ByteStream(beast::tcp_stream(executor), tls));
    }
    // An unusable URL gets a plain stream as well, because the member must hold something; start()
    // fails before it would connect.
    return WebSocketStream(ByteStream(beast::tcp_stream(executor)));
}

void WebSocketPipe::start(EventHandler handler) {
    eventHandler_ = std::move(handler);
    // fail() had no handler to tell at that time, so the event it left out is sent now.
    if (failure_) {  // closed before it started
        report(TransportEvent::failed(*failure_));
        return;
    }
    if (!endpoint_) {
        fail(TransportError::failed("not a usable WebSocket URL: " + url_));
        return;
    }
    resolve();
}

// Runs again for every retry, so each attempt looks the name up afresh. The callbacks of the
// connecting steps hold the pipe weakly: a pipe its owner has dropped is not kept alive by an
// attempt under way.
void WebSocketPipe::resolve() {
    resolver_.async_resolve(
        endpoint_->host, endpoint_->port,
        [weak = weak_from_this()](const error_code& error, tcp::resolver::results_type endpoints) {
            if (auto self = weak.lock()) {
                self->onResolved(error, endpoints);
            }
        });
}

void WebSocketPipe::onResolved(const error_code& error,
                               const tcp::resolver::results_type& endpoints) {
    // Cancelling cannot call back a result that is already queued, so even a successful one may
    // arrive after close(). Each connecting step checks this first, or it would carry on with a
    // pipe that has ended.
    if (failure_) {
        return;
    }
    if (error) {
        retryOrFail(error);
        return;
    }
    beast::tcp_stream& connection = beast::get_lowest_layer(stream_);
    // One deadline for the whole attempt: TCP, TLS and the upgrade.
    connection.expires_after(timing_.connectTimeout);
    // Tries the resolved addresses in turn until one connects; an error means that none did.
    connection.async_connect(
        endpoints, [weak = weak_from_this()](const error_code& connectError, const tcp::endpoint&) {
            if (auto self = weak.lock()) {
                self->onConnected(connectError);
            }
        });
}

void WebSocketPipe::onConnected(const error_code& error) {
    if (failure_) {
        return;
    }
    if (error) {
        retryOrFail(error);
        return;
    }
    // Socket options need an open socket, so they are set here and not in the constructor.
    if (const error_code optionError = applyTcpOptions(beast::get_lowest_layer(stream_).socket())) {
        fail(transportErrorFrom(optionError));
        return;
    }
    ByteStream::Tls* tlsStream = stream_.next_layer().tls();
    // A plain connection skips the handshake and joins the common path with an error code that
    // means success.
    if (tlsStream == nullptr) {
        onSecured({});
        return;
    }
    error_code notAnAddress;
    // The parse is used only for its error: a host name sets it, an address literal leaves it
    // clear and so skips the name indication.
    asio::ip::make_address(endpoint_->host, notAnAddress);
    // Server name indication carries host names only, never address literals.
    if (notAnAddress &&
        !SSL_set_tlsext_host_name(tlsStream->native_handle(), endpoint_->host.c_str())) {
        fail(transportErrorFrom(
            error_code(static_cast<int>(::ERR_get_error()), asio::error::get_ssl_category())));
        return;
    }
    // Set on the stream too, so that no context can turn verification off.
    tlsStream->set_verify_mode(asio::ssl::verify_peer);
    // A chain to a trust anchor proves only that some host owns the certificate; this check ties
    // it to the host of the URL. It must be in place before the handshake starts.
    tlsStream->set_verify_callback(asio::ssl::host_name_verification(endpoint_->host));
    stream_.next_layer().async_handshake(
        asio::ssl::stream_base::client,
        [weak = weak_from_this()](const error_code& handshakeError) {
            if (auto self = weak.lock()) {
                self->onSecured(handshakeError);
            }
        });
}

// From here on the host has been reached, so errors go straight to fail() and no longer to
// retryOrFail(). That includes the connect deadline running out.
void WebSocketPipe::onSecured(const error_code& error) {
    if (failure_) {
        return;
    }
    if (error) {
        fail(transportErrorFrom(error));
        return;
    }
    stream_.async_handshake(endpoint_->hostHeader, endpoint_->target,
                            [weak = weak_from_this()](const error_code& upgradeError) {
                                if (auto self = weak.lock()) {
                                    self->onUpgraded(upgradeError);
                                }
                            });
}

void WebSocketPipe::onUpgraded(const error_code& error) {
    if (failure_) {
        return;
    }
    if (error) {
        fail(transportErrorFrom(error));
        return;
    }
    // Once open, the connection may idle for as long as the session lasts.
    beast::get_lowest_layer(stream_).expires_never();
    // Set before the event is posted, so the handler can send and receive at once. It stays true
    // after a failure, which is why unavailable() looks at failure_ first.
    ready_ = true;
    report(TransportEvent::ready());
}

void WebSocketPipe::retryOrFail(const error_code& error) {
    if (!isTransient(error)) {
        fail(transportErrorFrom(error));
        return;
    }
    report(TransportEvent::waiting(error.message()));
    retryTimer_.expires_after(timing_.retryInterval);
    // The wait's own error can be ignored: only fail() cancels this timer, and it sets failure_
    // beforehand, which the check below sees.
    retryTimer_.async_wait([weak = weak_from_this()](const error_code&) {
        if (auto self = weak.lock(); self && !self->failure_) {
            self->resolve();
        }
    });
}

void WebSocketPipe::receive(ReceiveHandler handler) {
    read([handler = std::move(handler)](std::optional<TransportError> error, MessageView message) {
        // Copies the bytes out of the read buffer, so the handler may keep them past the next
        // receive. With an error the message is empty.
        handler({std::move(error), Bytes(message.begin(), message.end())});
    });
}

void WebSocketPipe::receiveBatch(BatchHandler handler) {
    read([weak = weak_from_this(), handler = std::move(handler)](
             std::optional<TransportError> error, MessageView message) {
        auto self = weak.lock();
        if (!self) {
            return;
        }
        // The span handed out needs a MessageView to point at, so it lives in the pipe; `self`
        // keeps the pipe there while the handler runs. A batch here holds exactly one message, or
        // none with an error.
        self->batch_ = message;
        const std::span<MessageView> messages =
            error ? std::span<MessageView>() : std::span(&self->batch_, 1);
        handler(std::move(error), messages);
    });
}

void WebSocketPipe::read(std::function<void(std::optional<TransportError>, MessageView)> handler) {
    if (auto error = unavailable()) {
        // Posted, so that the handler does not run inside the receive call. If the pipe is gone by
        // then, the handler is dropped.
        asio::post(executor_, [weak = weak_from_this(), handler = std::move(handler),
                               error = std::move(*error)] {
            if (weak.lock()) {
                handler(error, {});
            }
        });
        return;
    }
    // The message handed out last is done with.
    readBuffer_.consume(readBuffer_.size());
    // The buffer's storage is reused, so views from the previous receive end here. Beast takes one
    // read at a time: the next receive has to wait for this one's handler.
    stream_.async_read(readBuffer_, [weak = weak_from_this(), handler = std::move(handler)](
                                        const error_code& error, std::size_t) mutable {
        if (auto self = weak.lock()) {
            self->onRead(error, std::move(handler));
        }
    });
}

void WebSocketPipe::onRead(
    const error_code& error,
    std::function<void(std::optional<TransportError>, MessageView)> handler) {
    // After close() the aborted read also comes back with an error, but failure_ already holds the
    // reason and is what the handler hears.
    if (error && !failure_) {
        // For a close frame Beast reports only `closed` as the error; the peer's code has to be
        // taken from the stream.
        fail(error == websocket::error::closed ? closeError(closeCode())
                                               : transportErrorFrom(error));
    }
    if (failure_) {
        handler(failure_, {});
        return;
    }
    // A flat_buffer is contiguous, so one view covers the whole message.
    const auto data = readBuffer_.data();
    handler(std::nullopt, {static_cast<std::uint8_t*>(data.data()), data.size()});
}

std::uint16_t WebSocketPipe::closeCode() const {
    return stream_.reason().code;
}

void WebSocketPipe::send(Bytes message, SendCompletion completion) {
    if (acceptsSends(completion)) {
        enqueue({false, std::move(message), {}, std::move(completion)});
    }
}

void WebSocketPipe::sendBatch(std::span<const ByteView> messages, SendCompletion completion) {
    if (!acceptsSends(completion)) {
        return;
    }
    // Entries only view the caller's bytes, which must stay valid until the completion runs. Of
    // three messages, the first two carry no completion and the third does; if the first write
    // fails, onWritten() drops the other two and the completion still hears the error.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        enqueue(
            {false, {}, messages[i], i + 1 == messages.size() ? std::move(completion) : nullptr});
    }
}

// Moves from `completion` only when it refuses; after true the caller still holds it and passes it
// on to enqueue().
bool WebSocketPipe::acceptsSends(SendCompletion& completion) {
    auto error = unavailable();
    if (!error) {
        return true;
    }
    // Holds the pipe like every send completion.
    asio::post(executor_, [self = shared_from_this(), completion = std::move(completion),
                           error = std::move(*error)] { completion(error); });
    return false;
}

void WebSocketPipe::enqueue(Outgoing entry) {
    Outgoing& queued = outgoing_.emplace_back(std::move(entry));
    // The view is set only once the entry is in the queue, and a deque does not move its entries
    // when others are added or removed at its ends. An empty payload means a batch entry, which
    // keeps the caller's view, or an empty message.
    if (!queued.payload.empty()) {
        queued.view = queued.payload;  // its bytes stayed where they were
    }
    // With more than one entry a write is already under way, and onWritten() will get to this one.
    if (outgoing_.size() == 1) {
        writeFront();
    }
}

void WebSocketPipe::writeFront() {
    const Outgoing& next = outgoing_.front();
    // A write also passes a byte count and a ping does not; the trailing pack lets one callback
    // serve both. It holds the pipe strongly, so the bytes being sent outlive the write.
    auto written = [self = shared_from_this()](const error_code& error, auto&&...) {
        self->onWritten(error);
    };
    if (next.ping) {
        // A ping payload may hold 125 bytes at most; an id has no more than 20 digits.
        stream_.async_ping(websocket::ping_data(next.view.begin(), next.view.end()),
                           std::move(written));
    } else {
        stream_.async_write(asio::buffer(next.view.data(), next.view.size()), std::move(written));
    }
}

void WebSocketPipe::onWritten(const error_code& error) {
    // The entry leaves the queue first, so the front is again the next one to write.
    Outgoing done = std::move(outgoing_.front());
    outgoing_.pop_front();
    if (error) {
        fail(transportErrorFrom(error));
    }
    if (!failure_) {
        // Before the completion, which may send again.
        if (!outgoing_.empty()) {
            writeFront();
        }
        if (done.completion) {
            done.completion(std::nullopt);
        }
        return;
    }
    // The connection is gone, so nothing queued behind can go out.
    std::deque<Outgoing> dropped = std::exchange(outgoing_, {});
    if (done.completion) {
        // A message that did go out counts as sent even if the pipe failed meanwhile; only one
        // whose own write failed hears the reason.
        done.completion(error ? failure_ : std::nullopt);
    }
    for (Outgoing& entry : dropped) {
        if (entry.completion) {
            entry.completion(failure_);
        }
    }
}

void WebSocketPipe::ping(std::chrono::steady_clock::duration timeout, PingCompletion completion) {
    const std::uint64_t id = nextPingId_++;
    auto timer = std::make_unique<asio::steady_timer>(executor_, timeout);
    // Expiry and cancellation are treated alike: both try to settle the ping as unanswered, and
    // whichever settlement comes first wins.
    timer->async_wait(
        [self = shared_from_this(), id](const error_code&) { self->settlePing(id, false); });
    pings_.emplace(id, PendingPing{std::move(timer), std::move(completion)});
    // The id travels as the payload, so a pong names the ping it answers.
    SendCompletion sent = [self = shared_from_this(), id](std::optional<TransportError> error) {
        if (error) {
            self->settlePing(id, false);
        }
    };
    // The ping is registered already, so a refusal reaches it by the same path as a failed write:
    // `sent` hears the error and settles it as false.
    if (acceptsSends(sent)) {
        enqueue({true, toBytes(std::to_string(id)), {}, std::move(sent)});
    }
}

void WebSocketPipe::onControlFrame(websocket::frame_type kind, beast::string_view payload) {
    if (kind != websocket::frame_type::pong) {
        return;
    }
    std::uint64_t id = 0;
    const char* end = payload.data() + payload.size();
    // The whole payload must be a number: "7" answers ping 7, while "7x" stops early and an empty
    // payload does not parse.
    const auto [stop, error] = std::from_chars(payload.data(), end, id);
    if (error != std::errc() || stop != end) {
        return;  // not the answer to one of our pings
    }
    // Settled outside Beast's read, which is what calls us here.
    asio::post(executor_, [self = shared_from_this(), id] { self->settlePing(id, true); });
}

void WebSocketPipe::settlePing(std::uint64_t id, bool answered) {
    const auto found = pings_.find(id);
    if (found == pings_.end()) {
        return;  // settled already: this is a late pong or a cancelled time-out
    }
    // The entry is erased before the completion runs, so the completion may start another ping.
    // Erasing destroys the timer, whose cancelled wait then finds nothing to settle.
    PingCompletion completion = std::move(found->second.completion);
    pings_.erase(found);
    completion(answered);
}

// Closing again, or after a failure, changes nothing: fail() keeps the first reason.
void WebSocketPipe::close() {
    fail(TransportError(TransportError::Kind::closed));
}

std::optional<TransportError> WebSocketPipe::unavailable() const {
    if (failure_) {
        return failure_;
    }
    if (!ready_) {
        return transportErrorFrom(asio::error::not_connected);
    }
    return std::nullopt;
}

// The single way a pipe ends. Sends are not completed here: the write under way comes back
// aborted, and onWritten() then completes it and everything queued behind it.
void WebSocketPipe::fail(TransportError error) {
    if (failure_) {
        return;
    }
    failure_ = error;
    // Closing the socket ends every operation on it; each then sees `failure_`.
    resolver_.cancel();
    retryTimer_.cancel();
    beast::get_lowest_layer(stream_).close();
    for (auto& [id, ping] : pings_) {
        // Cancelling does not run the wait handlers on the spot, so pings_ is not changed during
        // this loop.
        ping.timeout->cancel();
    }
    // There is no handler if the pipe is closed before start(), which then reports the failure
    // itself.
    if (eventHandler_) {
        report(TransportEvent::failed(std::move(error)));
    }
}

void WebSocketPipe::report(TransportEvent event) {
    // Posted, so that no handler runs inside a call into the pipe, close() included.
    asio::post(executor_, [self = shared_from_this(), event = std::move(event)] {
        // The handler is looked up only now. It is set by then, as start() stores it before
        // anything can report.
        self->eventHandler_(event);
    });
}

}  // namespace kelomar
