// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <boost/intrusive/list_hook.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "connection_slot.h"
#include "forwarder.h"
#include "http_request.h"
#include "message_buffer.h"
#include "pipes/asio.h"
#include "pipes/web_socket_stream.h"
#include "relay_metrics.h"

namespace kelomar::relay {

class SharedState;

// The relay's close codes beyond RFC 6455's own.
enum CloseCode : std::uint16_t {
    kReplaced = 4000,      // a newer control connection took over this host id
    kUnauthorized = 4401,  // missing or wrong bearer token
    kNotFound = 4404,      // host offline, or no client waits under that session
    kTimedOut = 4408,      // the host did not join in time
    kRateLimited = 4429,   // a per-address or per-host limit
};

// One upgraded WebSocket connection of any kind: it completes the upgrade,
// then hands over to its kind (onOpen), and closes once, with the code it is
// given, after the write in progress if there is one. Open sessions are
// listed in the SharedState, which closes them all with 1001 on shutdown.
//
// Threading: each session runs on a strand of its own, its socket's
// executor: every handler, and every call below except the public ones,
// runs there. Sessions reach each other only through public operations that
// may be called from any thread and post to the target's strand. Lifetime:
// owned through shared_ptr by its pending operations and posted steps only;
// it ends when the last of them completes. The SharedState must outlive it.
class WebSocketSession : public std::enable_shared_from_this<WebSocketSession>,
                         public boost::intrusive::list_base_hook<
                             boost::intrusive::link_mode<boost::intrusive::auto_unlink>> {
  public:
    using Request = HttpRequest;

    WebSocketSession(const WebSocketSession&) = delete;
    WebSocketSession& operator=(const WebSocketSession&) = delete;
    virtual ~WebSocketSession();

    // Runs onUpgrade(), answers the upgrade request, then runs onOpen().
    void run(const Request& request);

    // Any thread: closes with 1001, the relay (or the node that forwarded
    // the connection) is stopping.
    void goAway();

    // Before run(): the connection came through another relay.
    void forwardedBy(std::shared_ptr<const Forwarder> forwarder) {
        forwarder_ = std::move(forwarder);
    }
    // nullptr unless forwarded; any thread, once the session is tracked.
    const Forwarder* forwarder() const { return forwarder_.get(); }

    // The session's strand.
    const asio::any_io_executor& executor() const { return executor_; }

  protected:
    WebSocketSession(ConnectionKind kind, WebSocketStream stream, ConnectionSlot slot,
                     SharedState& state, asio::ip::address from);

    // The upgrade request is about to be answered: a kind decides here what
    // later connections must see as soon as this peer knows it is connected
    // (limits charged, a host online, a client's place among those waiting),
    // and may refuseOnOpen() or holdUpgrade(). No read or write may start
    // before onOpen().
    virtual void onUpgrade() {}
    // From onUpgrade(): the request is answered only at releaseUpgrade()
    // (from any thread), within the upgrade time-out.
    void holdUpgrade() { held_ = true; }
    void releaseUpgrade();
    // The upgrade is complete, unless it was refused; no read or write is pending.
    virtual void onOpen() = 0;
    // From onUpgrade(): once the upgrade is complete, reject() with these
    // instead of running onOpen().
    void refuseOnOpen(std::uint16_t code, std::string_view what, std::string detail = {});

    // Reads the next whole message into `buffer` (which must outlive the
    // read), straight into place, then calls onMessage(). A message that has begun must be complete
    // within the message time-out, and while it is not, what has arrived of it
    // is charged to the relay-wide budget for unfinished messages; either
    // limit closes the connection (1008, 1013) and onMessage() gets an error.
    // One read at a time.
    void readMessage(MessageBuffer& buffer);
    virtual void onMessage(const boost::system::error_code& error) = 0;

    // Closes the connection (once; later calls do nothing), after the write in
    // progress if any. A pending read then ends with an error.
    void closeWith(std::uint16_t code);
    // closeWith() has begun closing (called once, before the close goes out).
    virtual void onClosing() {}
    // closeWith() for a refusal: counted, and logged through the log summary
    // as "refused `what` with `code`" (the kind: no addresses or ids in
    // `what`), followed by `detail` and the source address.
    void reject(std::uint16_t code, std::string_view what, std::string_view detail = {});

    // Sessions bracket each write with these; writeFinished() runs a close
    // that waited for it and tells whether writing may go on.
    void writeStarted() { writing_ = true; }
    bool writeFinished();
    bool writing() const { return writing_; }
    bool closing() const { return closing_; }
    // onOpen() has run (or been skipped for a close).
    bool open() const { return open_; }

    template <typename Self>
    std::shared_ptr<Self> self() {
        return std::static_pointer_cast<Self>(shared_from_this());
    }

    WebSocketStream& stream() { return stream_; }
    SharedState& state() { return state_; }
    const asio::ip::address& from() const { return from_; }
    ConnectionKind kind() const { return kind_; }

  private:
    void answerUpgrade(const Request& request);
    void onAccepted(const boost::system::error_code& error);
    void startClose();
    void readSome();
    void onSome(const boost::system::error_code& error, std::size_t bytes);
    void onMessageTimeout(const boost::system::error_code& error);
    // The message being read is complete or abandoned: give back its charge.
    void settleMessage();

    WebSocketStream stream_;
    const asio::any_io_executor executor_;
    bool held_ = false;
    std::optional<Request> heldRequest_;  // answered at releaseUpgrade()
    ConnectionSlot slot_;
    SharedState& state_;
    asio::ip::address from_;
    ConnectionKind kind_;
    std::shared_ptr<const Forwarder> forwarder_;
    asio::steady_timer messageTimer_;
    MessageBuffer* message_ = nullptr;  // where the message being read goes
    std::size_t charged_ = 0;           // to the budget for unfinished messages
    bool begun_ = false;                // part of a message has arrived
    bool open_ = false;
    bool writing_ = false;
    bool closing_ = false;
    std::uint16_t closeCode_ = 0;
    struct Refusal {
        std::uint16_t code;
        std::string what;
        std::string detail;
    };
    std::optional<Refusal> refusal_;
};

}  // namespace kelomar::relay
