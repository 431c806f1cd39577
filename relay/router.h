// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "http_request.h"
#include "pipes/asio.h"
#include "relay_metrics.h"
#include "viewer_page.h"

namespace kelomar::relay {

// What a listening port serves.
enum class PortRole {
    relay,    // the WebSocket endpoints, GET /healthz, the viewer page, and GET
              // /metrics unless they have a port of their own
    metrics,  // GET /healthz and GET /metrics
    cluster,  // the connections other nodes forward (after an IncomingLink):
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

using Route = std::variant<Answer, ServeMetrics, ViewerResponse, OpenSession>;

// What the relay does with a request: while it is stopping every request
// hears 503; an upgrade to an endpoint the port serves opens a session; GET
// /healthz, the viewer page (ViewerPage) on the relay's port, and GET
// /metrics where the port serves them are answered; anything else hears
// 404. The request target is read here, once.
//
// It holds what a route depends on besides the request, fixed when the
// relay starts: whether the metrics have a port of their own, whether the
// relay itself terminates TLS, and the viewer page. Immutable: route() is a
// pure function, for any thread.
class Router {
  public:
    // `viewer`: none with --no-viewer.
    Router(bool metricsHavePort, bool servesTls, std::optional<ViewerPage> viewer)
        : metricsHavePort_(metricsHavePort), servesTls_(servesTls), viewer_(std::move(viewer)) {}

    Route route(const HttpRequest& request, PortRole role, bool stopping) const;

  private:
    bool metricsHavePort_;
    bool servesTls_;
    std::optional<ViewerPage> viewer_;
};

}  // namespace kelomar::relay
