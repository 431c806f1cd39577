// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "pipes/asio.h"

namespace kelomar {

// Why no LAN listener could be had: the system refused the socket, the
// address or the port.
struct LanListenerError {
    std::string reason;  // the system's words for the last attempt

    // For the "Red local" row (localized).
    std::string description() const;
};

// The TCP acceptor clients on the local network connect to: every address
// (IPv6 and IPv4) on one port, by default one the system chooses.
//
// Threading: made, started and cancelled on the work queue; its handlers run
// there. Lifetime: shared; pending accepts hold it weakly, and once it is
// released or cancelled no handler is called again.
class LanListener : public std::enable_shared_from_this<LanListener> {
    // Only `open` can make one: pending accepts hold it weakly.
    struct PassKey {
        explicit PassKey() = default;
    };

  public:
    using AcceptHandler = std::function<void(tcp::socket)>;
    using FailureHandler = std::function<void()>;

    // A bound, listening acceptor on `port` (0: any free one), or why none
    // can be had.
    static std::variant<std::shared_ptr<LanListener>, LanListenerError> open(
        asio::any_io_executor queue, std::uint16_t port = 0);

    std::uint16_t port() const { return port_; }

    // Hands every accepted connection to `onAccept`; a failure of the
    // acceptor itself ends the loop and tells `onFailure` once.
    void start(AcceptHandler onAccept, FailureHandler onFailure);
    void cancel();

    // Public for std::make_shared only; call `open`.
    LanListener(PassKey, tcp::acceptor acceptor);

  private:
    void acceptNext();

    tcp::acceptor acceptor_;
    std::uint16_t port_;
    asio::steady_timer retryTimer_;
    AcceptHandler onAccept_;
    FailureHandler onFailure_;
};

}  // namespace kelomar
