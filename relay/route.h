// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <variant>

#include "http_request.h"
#include "pipes/asio.h"
#include "relay_metrics.h"

namespace kelomar::relay {

// What a listening port serves.
enum class PortRole {
    relay,            // the WebSocket endpoints and GET /healthz
    relayAndMetrics,  // those and GET /metrics: a relay whose metrics have no port of their own
    metrics,          // GET /healthz and GET /metrics
    cluster,          // the connections other nodes forward (after an IncomingLink):
                      // /v1/connect, /v1/accept and GET /healthz
};

// A response instead of a session: one per connection, which closes once it
// is written.
struct Answer {
    beast::http::status status;
    std::string contentType;
    std::string body;

    bool operator==(const Answer&) const = default;
};

// GET /metrics where the port serves them: the page is rendered when served.
struct ServeMetrics {
    bool operator==(const ServeMetrics&) const = default;
};

// A WebSocket upgrade to one of the relay's endpoints: /v1/host?id=H (a
// host's control connection), /v1/connect?id=H (a client) or
// /v1/accept?id=H&session=S (a host's data connection), which becomes a
// session of that kind.
struct OpenSession {
    ConnectionKind kind = ConnectionKind::client;
    std::string hostId;
    std::string sessionId;  // data connections only
    // Whether the request carries the host's token: the host's and the data
    // connections need it. On the cluster port a data connection counts as
    // authorized: the node that forwarded it checked the token, and a link
    // proved that node one of the cluster.
    bool authorized = false;
    // Whether it may go to the relay that holds its host, when another one
    // does: a client, or an authorized data connection, for a well-formed
    // host id, on the relay's port. Control connections stay where they
    // land; a data connection with a wrong token is refused here.
    bool forwardable = false;

    bool operator==(const OpenSession&) const = default;
};

using Route = std::variant<Answer, ServeMetrics, OpenSession>;

// What the relay does with `request`, which came on a port of `role`: while
// `stopping` every request hears 503; an upgrade to an endpoint the port
// serves opens a session; GET /healthz and, where the port serves them, GET
// /metrics are answered; anything else hears 404. The request target is
// read here, once. Pure.
Route route(const HttpRequest& request, PortRole role, bool stopping);

}  // namespace kelomar::relay
