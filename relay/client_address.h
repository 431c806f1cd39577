// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "connection_slot.h"
#include "http_request.h"
#include "pipes/asio.h"
#include "router.h"

namespace kelomar::relay {

class SharedState;

// The client-address phase of a connection: who its client is, for the
// limits and the log. At first the socket's peer; when that is a trusted
// proxy, the source its PROXY protocol header names, if it sends one, and
// then the client the request's X-Forwarded-For names, if it has one. (On
// the cluster port, the client the forwarding node introduced.) Each change
// moves the connection's place to the new client's source, so that the cap
// per source holds behind a proxy; a trusted proxy itself counts against
// nobody. A connection beyond the cap, or whose proxy's word cannot be read,
// is dropped or refused, counted, and noted in the log summary.
//
// Steps on what has arrived; the connection does the reading. Threading: the
// connection's strand. Lifetime: a member of its connection; the SharedState
// outlives it.
class ClientAddress {
  public:
    // What the first bytes from a trusted proxy lead to.
    struct ProxyStep {
        enum class Next {
            readMore,  // a PROXY header so far
            drop,      // a broken one, or a client at its cap
            go,        // on with the connection, after the header's `length` bytes
        };
        Next next;
        std::size_t length = 0;
    };

    ClientAddress(SharedState& state, const asio::ip::address& client)
        : state_(state), address_(client) {}

    const asio::ip::address& address() const { return address_; }

    // Counts the connection in `slot` against the client's source, unless
    // the client known so far is a trusted proxy; false at the cap.
    bool countSource(ConnectionSlot& slot);
    // Whether the connection may begin with a PROXY header.
    bool awaitsProxyHeader() const;
    // Reads the PROXY header at the start of `firstBytes`; the client is the
    // source it names, if any.
    ProxyStep readProxyHeader(std::span<const std::uint8_t> firstBytes, ConnectionSlot& slot);
    // For a request from a trusted proxy, the client is the one its
    // X-Forwarded-For names. The answer that refuses the request when the
    // header cannot be read (400) or that client is at its cap (429);
    // std::nullopt to go on.
    std::optional<Answer> readForwardedFor(const HttpRequest& request, ConnectionSlot& slot);

  private:
    SharedState& state_;
    asio::ip::address address_;
};

}  // namespace kelomar::relay
