// SPDX-License-Identifier: Apache-2.0
#include "router.h"

#include <optional>
#include <string_view>

#include "credentials.h"
#include "request_target.h"

namespace kelomar::relay {
namespace {

namespace http = beast::http;

std::string_view toStd(beast::string_view text) {
    return {text.data(), text.size()};
}

// The bearer header's value; empty unless the request has exactly one.
std::string_view authorization(const HttpRequest& request) {
    return request.count(http::field::authorization) == 1
               ? toStd(request[http::field::authorization])
               : std::string_view();
}

Answer plainText(http::status status, std::string body) {
    return {status, "text/plain", std::move(body)};
}

Answer notFound() {
    return plainText(http::status::not_found, "not found\n");
}

Route upgrade(const HttpRequest& request, const std::optional<RequestTarget>& target,
              PortRole role) {
    const std::string path = target ? target->path() : std::string();
    OpenSession open;
    // Other nodes forward clients and data connections; hosts come directly.
    if (path == "/v1/host" && role == PortRole::relay) {
        open.kind = ConnectionKind::host;
    } else if (path == "/v1/connect") {
        open.kind = ConnectionKind::client;
    } else if (path == "/v1/accept") {
        open.kind = ConnectionKind::data;
    } else {
        return notFound();
    }
    open.hostId = target->query("id");
    if (open.kind == ConnectionKind::data) {
        open.sessionId = target->query("session");
    }
    if (open.kind != ConnectionKind::client) {
        open.authorized = (open.kind == ConnectionKind::data && role == PortRole::cluster) ||
                          authorizesHost(authorization(request), open.hostId);
    }
    open.forwardable = role == PortRole::relay && isHostId(open.hostId) &&
                       (open.kind == ConnectionKind::client ||
                        (open.kind == ConnectionKind::data && open.authorized));
    return open;
}

}  // namespace

Route Router::route(const HttpRequest& request, PortRole role, bool stopping) const {
    if (stopping) {
        return plainText(http::status::service_unavailable, "stopping\n");
    }
    const std::optional<RequestTarget> target = RequestTarget::parse(toStd(request.target()));
    if (role != PortRole::metrics && beast::websocket::is_upgrade(request)) {
        return upgrade(request, target, role);
    }
    const std::string path = target ? target->path() : std::string();
    const bool get = request.method() == http::verb::get;
    if (get && path == "/healthz") {
        return plainText(http::status::ok, "ok");
    }
    if (role == PortRole::relay && viewer_) {
        if (std::optional<ViewerResponse> page =
                viewer_->respond(request.method(), path, servesTls_)) {
            return std::move(*page);
        }
    }
    if (get && path == "/metrics" &&
        (role == PortRole::metrics || (role == PortRole::relay && !metricsHavePort_))) {
        return ServeMetrics{};
    }
    return notFound();
}

}  // namespace kelomar::relay
