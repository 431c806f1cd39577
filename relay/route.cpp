// SPDX-License-Identifier: Apache-2.0
#include "route.h"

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

bool servesRelay(PortRole role) {
    return role == PortRole::relay || role == PortRole::relayAndMetrics;
}

Route upgrade(const HttpRequest& request, const std::optional<RequestTarget>& target,
              PortRole role) {
    const std::string path = target ? target->path() : std::string();
    OpenSession open;
    // Other nodes forward clients and data connections; hosts come directly.
    if (path == "/v1/host" && servesRelay(role)) {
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
    open.forwardable = servesRelay(role) && isHostId(open.hostId) &&
                       (open.kind == ConnectionKind::client ||
                        (open.kind == ConnectionKind::data && open.authorized));
    return open;
}

}  // namespace

Route route(const HttpRequest& request, PortRole role, bool stopping) {
    if (stopping) {
        return plainText(http::status::service_unavailable, "stopping\n");
    }
    const std::optional<RequestTarget> target = RequestTarget::parse(toStd(request.target()));
    if (role != PortRole::metrics && beast::websocket::is_upgrade(request)) {
        return upgrade(request, target, role);
    }
    if (request.method() != http::verb::get || !target) {
        return notFound();
    }
    const std::string& path = target->path();
    if (path == "/healthz") {
        return plainText(http::status::ok, "ok");
    }
    if (path == "/metrics" && (role == PortRole::metrics || role == PortRole::relayAndMetrics)) {
        return ServeMetrics{};
    }
    // A page the relay serves to browsers is one more case here, before the 404.
    return notFound();
}

}  // namespace kelomar::relay
