// SPDX-License-Identifier: Apache-2.0
#include "web_socket_session.h"

#include <string>

#include "shared_state.h"

namespace kelomar::relay {

namespace websocket = beast::websocket;

// Carries a WebSocket connection from its upgrade request to its close. run() leads through
// answerUpgrade() to onAccepted(), which either closes or hands over to onOpen(); from there
// readMessage() loops through readSome() and onSome() until a message is whole or fails. Every
// close goes through closeWith(), which waits for a write in progress and leaves the rest to
// writeFinished(). The flags are plain members without a lock, so the steps that touch them must
// stay on the session's strand.
WebSocketSession::WebSocketSession(ConnectionKind kind, WebSocketStream stream, ConnectionSlot slot,
                                   SharedState& state, asio::ip::address from)
    : stream_(std::move(stream)),
      executor_(stream_.get_executor()),
      slot_(std::move(slot)),
      state_(state),
      from_(std::move(from)),
      kind_(kind),
      messageTimer_(executor_) {}

// Gives back what an unfinished message still holds of the budget. Only a session that was counted
// as opened is counted as closed, so a failed upgrade leaves the metrics even.
WebSocketSession::~WebSocketSession() {
    state_.messageBudget().give(charged_);
    if (open_) {
        state_.metrics().closed(kind_);
    }
    state_.untrack(*this);
}

void WebSocketSession::run(const Request& request) {
    onUpgrade();
    if (held_) {
        heldRequest_ = request;
        return;
    }
    answerUpgrade(request);
}

// The exchange empties heldRequest_, so a second release finds nothing and the upgrade is answered
// once.
void WebSocketSession::releaseUpgrade() {
    asio::post(executor_, [self = shared_from_this()] {
        if (self->heldRequest_) {
            self->answerUpgrade(*std::exchange(self->heldRequest_, std::nullopt));
        }
    });
}

void WebSocketSession::answerUpgrade(const Request& request) {
    const RelayOptions& options = state_.options();
    // The WebSocket layer keeps its own time from here on.
    beast::get_lowest_layer(stream_).expires_never();
    // Handshake limit, idle limit, and keep-alive pings on, so that a quiet but living peer is not
    // dropped as idle.
    stream_.set_option(
        websocket::stream_base::timeout{options.upgradeTimeout, options.idleTimeout, true});
    stream_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
        response.set(beast::http::field::server, "kelomar-relay");
    }));
    stream_.read_message_max(kind_ == ConnectionKind::host ? RelayOptions::kMaxControlMessage
                                                           : RelayOptions::kMaxMessage);
    // Whole messages go out as single frames: one gather write each.
    stream_.auto_fragment(false);
    stream_.async_accept(
        request, beast::bind_front_handler(&WebSocketSession::onAccepted, shared_from_this()));
}

void WebSocketSession::onAccepted(const boost::system::error_code& error) {
    if (error) {
        return;
    }
    open_ = true;
    state_.metrics().opened(kind_);
    const bool serving = state_.track(*this);
    // An earlier closeWith() found the stream not yet open and sent nothing. Calling it again
    // would return at closing_, so the close is started directly.
    if (closing_) {
        startClose();  // told to close while upgrading: only now can it
        return;
    }
    if (!serving) {
        closeWith(beast::websocket::close_code::going_away);
        return;
    }
    if (refusal_) {
        reject(refusal_->code, refusal_->what, refusal_->detail);
        return;
    }
    onOpen();
}

// Keeps its own copy of the text, since the refusal is used only after the asynchronous accept.
void WebSocketSession::refuseOnOpen(std::uint16_t code, std::string_view what, std::string detail) {
    refusal_ = Refusal{code, std::string(what), std::move(detail)};
}

void WebSocketSession::goAway() {
    asio::post(executor_, [self = shared_from_this()] {
        self->closeWith(beast::websocket::close_code::going_away);
    });
}

void WebSocketSession::readMessage(MessageBuffer& buffer) {
    message_ = &buffer;
    readSome();
}

void WebSocketSession::readSome() {
    // The hint is what the frame being read still holds, once its header is
    // in: a message that outgrows the buffer's block gets one of its size.
    stream_.async_read_some(
        message_->prepare(stream_.read_size_hint(message_->firstBlock())),
        beast::bind_front_handler(&WebSocketSession::onSome, shared_from_this()));
}

void WebSocketSession::onSome(const boost::system::error_code& error, std::size_t bytes) {
    message_->commit(bytes);
    if (error) {
        settleMessage();
        onMessage(error);
        return;
    }
    // A message that arrives in one read ends here without a charge or a timer. Settling comes
    // before onMessage(), which may start the next read and needs charged_ and begun_ reset.
    if (stream_.is_message_done()) {
        settleMessage();
        onMessage(error);
        return;
    }
    // Started at the first piece and not renewed by later ones: the limit covers the whole
    // message, not the gap between pieces.
    if (!begun_) {
        begun_ = true;
        messageTimer_.expires_after(state_.options().messageTimeout);
        messageTimer_.async_wait(
            beast::bind_front_handler(&WebSocketSession::onMessageTimeout, shared_from_this()));
    }
    // charged_ grows only after take() succeeds, so a refused piece is not given back. With reads
    // of 4096, 4096 and a final 1000 bytes, 8192 are charged and returned.
    if (!state_.messageBudget().take(bytes)) {
        settleMessage();
        state_.logSummary().note("closed a connection beyond the budget for unfinished messages",
                                 "from " + from_.to_string());
        closeWith(beast::websocket::close_code::try_again_later);
        // No read is pending now that could report the failure, so the kind is told directly, with
        // closing() already true.
        onMessage(asio::error::no_buffer_space);
        return;
    }
    charged_ += bytes;
    readSome();
}

void WebSocketSession::onMessageTimeout(const boost::system::error_code& error) {
    // An error means the wait was cancelled. A wait that had already expired can no longer be
    // cancelled and comes without one; begun_ then tells that the message was settled.
    if (error || !begun_) {
        return;
    }
    state_.logSummary().note("closed a connection that did not finish its message in time",
                             "from " + from_.to_string());
    // The read in progress then ends with an error.
    closeWith(beast::websocket::close_code::policy_error);
}

void WebSocketSession::settleMessage() {
    state_.messageBudget().give(std::exchange(charged_, 0));
    if (std::exchange(begun_, false)) {
        messageTimer_.cancel();
    }
}

void WebSocketSession::closeWith(std::uint16_t code) {
    if (closing_) {
        return;
    }
    // Set before onClosing(), so that a closeWith() from inside it does nothing. The first code
    // given is the one sent.
    closing_ = true;
    closeCode_ = code;
    onClosing();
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
    // Detail and source go into the second text, which keeps the first the same for refusals of
    // one kind and code.
    state_.logSummary().note("refused " + std::string(what) + " with " + std::to_string(code),
                             where);
    closeWith(code);
}

// On false the close is already under way, and the caller must not start another write.
bool WebSocketSession::writeFinished() {
    writing_ = false;
    if (closing_) {
        startClose();
        return false;
    }
    return true;
}

void WebSocketSession::startClose() {
    if (!stream_.is_open()) {
        return;
    }
    // The handler ignores the result; it is there to keep the session alive until the close
    // completes.
    stream_.async_close(websocket::close_reason(closeCode_),
                        [self = shared_from_this()](const boost::system::error_code&) {});
}

}  // namespace kelomar::relay
