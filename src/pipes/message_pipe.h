// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <optional>
#include <span>

#include "common/bytes.h"
#include "pipes/transport_error.h"
#include "pipes/transport_event.h"

namespace kelomar {

// A connection that carries whole messages, whatever lies underneath (framed
// TCP on the LAN, WebSocket through the relay). A session talks only to this.
//
// Threading: a pipe is bound to one executor (the agent's work queue) when it
// is made. Every operation must be called there, and every handler and
// completion runs there, never inside the call that passed it.
//
// Lifetime: owned through std::shared_ptr. Pending reads hold the pipe only
// weakly: releasing it drops a pending receive without calling its handler.
// Send completions hold the pipe until they have run.
class MessagePipe {
  public:
    // A received message, or why none came.
    struct Received {
        std::optional<TransportError> error;
        Bytes message;  // valid when `error` is empty
    };

    // Bytes of one received message, inside the pipe's own buffer.
    using MessageView = std::span<std::uint8_t>;

    using EventHandler = std::function<void(const TransportEvent&)>;
    using ReceiveHandler = std::function<void(Received)>;
    // Either an error, or one or more messages.
    using BatchHandler =
        std::function<void(std::optional<TransportError> error, std::span<MessageView> messages)>;
    using SendCompletion = std::function<void(std::optional<TransportError>)>;

    virtual ~MessagePipe() = default;

    // Starts the connection; `handler` hears every state change for as long
    // as the connection exists (`ready` once connected, `failed(closed)` once
    // closed). Call once.
    virtual void start(EventHandler handler) = 0;

    // Delivers the next message to `handler`, once. At most one receive may
    // be outstanding; issue the next after the handler has run.
    virtual void receive(ReceiveHandler handler) = 0;

    // Delivers to `handler`, once, every whole message already received (at
    // least one), without copying them: the views point into the pipe's
    // buffer, which the handler may change in place (to open a message where
    // it lies). They stay valid until the next receive of either kind or
    // close(). The same rule as receive: one outstanding at a time.
    virtual void receiveBatch(BatchHandler handler) = 0;

    // Sends one message; `completion` runs once when the bytes were handed to
    // the system, with the error if they could not be. Sends may overlap and
    // go out in call order.
    virtual void send(Bytes message, SendCompletion completion) = 0;

    // Sends `messages` in order, as though each were sent alone, with one
    // completion for all of them. The pipe does not copy them: the caller
    // keeps their bytes alive and unchanged until `completion` runs.
    virtual void sendBatch(std::span<const ByteView> messages, SendCompletion completion) = 0;

    // Tears the connection down; safe to call more than once. The event
    // handler then hears `failed(closed)`, once.
    virtual void close() = 0;
};

}  // namespace kelomar
