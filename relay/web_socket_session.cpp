#include "web_socket_session.h"

#include <string>

#include "shared_state.h"

namespace kelomar::relay {

namespace websocket = beast::websocket;

WebSocketSession::WebSocketSession(ConnectionKind kind, WebSocketStream stream, ConnectionSlot slot,
                                   SharedState& state, asio::ip::address from)
    : stream_(std::move(stream)),
      slot_(std::move(slot)),
      state_(state),
      from_(std::move(from)),
      kind_(kind) {}

WebSocketSession::~WebSocketSession() {
    if (open_) {
        state_.metrics().closed(kind_);
    }
    state_.untrack(*this);
}

void WebSocketSession::run(const Request& request) {
    const RelayOptions& options = state_.options();
    stream_.visit([&](auto& ws) {
        // The WebSocket layer keeps its own time from here on.
        beast::get_lowest_layer(ws).expires_never();
        ws.set_option(
            websocket::stream_base::timeout{options.upgradeTimeout, options.idleTimeout, true});
        ws.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
            response.set(beast::http::field::server, "kelomar-relay");
        }));
        ws.read_message_max(RelayOptions::kMaxMessage);
        // Whole messages go out as single frames: one gather write each.
        ws.auto_fragment(false);
        ws.async_accept(
            request, beast::bind_front_handler(&WebSocketSession::onAccepted, shared_from_this()));
    });
}

void WebSocketSession::onAccepted(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    open_ = true;
    state_.metrics().opened(kind_);
    state_.track(*this);
    if (state_.stopping()) {
        goAway();
        return;
    }
    onOpen();
}

void WebSocketSession::closeWith(std::uint16_t code) {
    if (closing_) {
        return;
    }
    closing_ = true;
    closeCode_ = code;
    if (!writing_) {
        startClose();
    }
}

void WebSocketSession::reject(std::uint16_t code, std::string_view what, std::string_view detail) {
    state_.metrics().rejected(code);
    std::string where = "from " + from_.to_string();
    if (!detail.empty()) {
        where = std::string(detail) + ", " + where;
    }
    state_.logSummary().note("refused " + std::string(what) + " with " + std::to_string(code),
                             where);
    closeWith(code);
}

bool WebSocketSession::writeFinished() {
    writing_ = false;
    if (closing_) {
        startClose();
        return false;
    }
    return true;
}

void WebSocketSession::startClose() {
    stream_.visit([&](auto& ws) {
        if (!ws.is_open()) {
            return;
        }
        ws.async_close(websocket::close_reason(closeCode_),
                       [self = shared_from_this()](const boost::system::error_code&) {});
    });
}

}  // namespace kelomar::relay
