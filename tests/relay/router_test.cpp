// SPDX-License-Identifier: Apache-2.0
#include "router.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <type_traits>
#include <variant>

namespace kelomar::test {

// Built from tests/data/viewer_dist by embed_files.cmake.
std::span<const relay::EmbeddedFile> fixtureViewerFiles();

}  // namespace kelomar::test

namespace kelomar::relay {

// What a failed case shows.
void PrintTo(const Answer& answer, std::ostream* out) {
    *out << static_cast<int>(answer.status) << ' ' << answer.contentType << " \"" << answer.body
         << '"';
}
// GoogleTest finds PrintTo by argument-dependent lookup, so these overloads stand in the namespace
// of the types they print and not in the unnamed one below.
void PrintTo(const ServeMetrics&, std::ostream* out) {
    *out << "the metrics";
}
// Gives the size of the body instead of its text, since a body can be a whole script or page.
void PrintTo(const ViewerResponse& page, std::ostream* out) {
    *out << "the viewer's " << static_cast<int>(page.status) << " of " << page.body.size()
         << " bytes";
}
// The quotes make an empty host or session id visible. The kind prints as its enum number.
void PrintTo(const OpenSession& open, std::ostream* out) {
    *out << "session of kind " << static_cast<int>(open.kind) << " for \"" << open.hostId
         << "\" session \"" << open.sessionId << "\" authorized " << open.authorized
         << " forwardable " << open.forwardable;
}

namespace {

namespace http = beast::http;

// A host's token and the id it proves.
struct HostKey {
    // 64 hex digits, which decode to the 32 bytes of the secret.
    std::string token = std::string(64, '7');
    std::string id;

    // Derives the id from the token: decode the hex digits, hash the resulting bytes with SHA-256
    // and write the first 16 bytes of the digest as 32 lowercase hex digits. The hash covers the
    // decoded bytes, not the token's text, so hashing the text would give an id that the token
    // does not prove.
    HostKey() {
        std::array<unsigned char, 32> secret{};
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        sodium_hex2bin(secret.data(), secret.size(), token.data(), token.size(), nullptr, nullptr,
                       nullptr);
        crypto_hash_sha256(digest.data(), secret.data(), secret.size());
        // 32 digits and the terminating NUL that sodium_bin2hex writes, which lets the id be read
        // as a C string below.
        std::array<char, 33> hex{};
        sodium_bin2hex(hex.data(), hex.size(), digest.data(), 16);
        id = hex.data();
    }
};

// The defaults describe a plain GET with no upgrade and no Authorization field, so a case spells
// out just what differs. Cases fill the members by position, which makes their order matter.
struct Request {
    http::verb method = http::verb::get;
    std::string target;
    bool upgrade = false;
    std::string authorization = {};
};

HttpRequest make(const Request& r) {
    // Beast writes the HTTP version as a number: 11 is HTTP/1.1, the lowest version that a
    // WebSocket handshake may use.
    HttpRequest request(r.method, r.target, 11);
    // The fields of a WebSocket opening handshake. The key can be the same for every case, because
    // the test looks at the chosen route and completes no handshake.
    if (r.upgrade) {
        request.set(http::field::connection, "Upgrade");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::sec_websocket_version, "13");
        request.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
    }
    // With no authorization given the field is left out altogether, so such a case tests a missing
    // field and not an empty one.
    if (!r.authorization.empty()) {
        request.set(http::field::authorization, r.authorization);
    }
    return request;
}

Answer text(http::status status, std::string body) {
    return {status, "text/plain", std::move(body)};
}

// The last two arguments are both bool, authorized before forwardable; swapped, they would still
// compile.
OpenSession session(ConnectionKind kind, std::string hostId, std::string sessionId, bool authorized,
                    bool forwardable) {
    return {kind, std::move(hostId), std::move(sessionId), authorized, forwardable};
}

// Whether two routes say the same; the viewer's answers by what they send.
bool same(const Route& a, const Route& b) {
    // std::get below throws when b holds another alternative than a, so the indexes must be found
    // equal first.
    if (a.index() != b.index()) {
        return false;
    }
    return std::visit(
        [&b](const auto& first) {
            using Alternative = std::decay_t<decltype(first)>;
            const auto& second = std::get<Alternative>(b);
            // A viewer answer is compared by its status, headers and body; the other alternatives
            // use their own equality.
            if constexpr (std::is_same_v<Alternative, ViewerResponse>) {
                return first.status == second.status && first.headers == second.headers &&
                       first.body == second.body;
            } else {
                return first == second;
            }
        },
        a);
}

// Each case sends one request to one of three routers, as if it came in on a port of the given
// role, and compares the resulting route with the expected one. Expected sessions and plain
// answers are written out by hand. Expected viewer pages come from the viewer itself, so those
// cases check that the router passes on the right method, path and TLS flag, not what the page
// holds.
TEST(RouterTest, EachRequestOnEachPort) {
    const HostKey key;
    const std::string bearer = "Bearer " + key.token;
    const std::string other(32, 'b');  // a host id, not the token's
    const Answer notFound = text(http::status::not_found, "not found\n");
    // The health body has no line end, unlike the two refusals around it.
    const Answer ok = text(http::status::ok, "ok");
    const Answer stopping = text(http::status::service_unavailable, "stopping\n");
    const ViewerPage viewer(test::fixtureViewerFiles());
    const Router together(false, false, viewer);  // metrics on the relay's port
    const Router apart(true, true, viewer);       // metrics on a port of their own; TLS
    const Router noViewer(false, false, std::nullopt);
    const auto page = [&](http::verb method, std::string_view path, bool tls) {
        // The dereference needs a result from respond, so page is for paths that the viewer
        // answers itself. These include POST to /view and the unknown /view/nothing.js, where the
        // viewer's own refusal is expected and not the router's notFound.
        return Route(*viewer.respond(method, path, tls));
    };
    using Kind = ConnectionKind;
    using Role = PortRole;
    struct Case {
        const char* name;
        Request request;
        // Points to one of the three routers above, which outlive the table. The same request can
        // differ by router: /view is a page from together but notFound from noViewer.
        const Router* router;
        // The role of the port the request came in on. With together, /metrics is served on the
        // relay's port and is notFound on the cluster port; with apart, it is served on the
        // metrics port and is notFound on the relay's.
        Role role;
        // When true, the stopping answer is expected whatever else would match: a viewer page, a
        // host with a good token and a health check on the metrics port all get it.
        bool stopping;
        Route route;
    };
    // In these cases a wrong token does not change the route's type: the session comes back with
    // authorized false. Data connections need the token on the relay port but are authorized
    // without one on the cluster port, and a field with two tokens proves nothing. A session is
    // forwardable only from the relay port, for a client whose id has the right form ("ABC" has
    // not) or for data whose token proves its id. Hosts are never forwardable, and get notFound on
    // the cluster port. On the metrics port the upgrade fields are ignored, so /healthz answers
    // ok.
    const Case cases[] = {
        {"host",
         {http::verb::get, "/v1/host?id=" + key.id, true, bearer},
         &together,
         Role::relay,
         false,
         session(Kind::host, key.id, "", true, false)},
        {"host without its token",
         {http::verb::get, "/v1/host?id=" + other, true, bearer},
         &together,
         Role::relay,
         false,
         session(Kind::host, other, "", false, false)},
        {"host on the cluster port",
         {http::verb::get, "/v1/host?id=" + key.id, true, bearer},
         &together,
         Role::cluster,
         false,
         notFound},
        {"host on the metrics port",
         {http::verb::get, "/v1/host?id=" + key.id, true, bearer},
         &together,
         Role::metrics,
         false,
         notFound},
        {"client",
         {http::verb::get, "/v1/connect?id=" + key.id, true},
         &together,
         Role::relay,
         false,
         session(Kind::client, key.id, "", false, true)},
        {"client, first id",
         {http::verb::get, "/v1/connect?id=" + other + "&id=x", true},
         &together,
         Role::relay,
         false,
         session(Kind::client, other, "", false, true)},
        {"client for no host id",
         {http::verb::get, "/v1/connect?id=ABC", true},
         &together,
         Role::relay,
         false,
         session(Kind::client, "ABC", "", false, false)},
        {"client on the cluster port",
         {http::verb::get, "/v1/connect?id=" + key.id, true},
         &together,
         Role::cluster,
         false,
         session(Kind::client, key.id, "", false, false)},
        {"data",
         {http::verb::get, "/v1/accept?id=" + key.id + "&session=s1", true, bearer},
         &together,
         Role::relay,
         false,
         session(Kind::data, key.id, "s1", true, true)},
        {"data with a wrong token",
         {http::verb::get, "/v1/accept?id=" + other + "&session=s1", true, bearer},
         &together,
         Role::relay,
         false,
         session(Kind::data, other, "s1", false, false)},
        {"data with two tokens",
         {http::verb::get, "/v1/accept?id=" + key.id + "&session=s1", true, bearer + ", " + bearer},
         &together,
         Role::relay,
         false,
         session(Kind::data, key.id, "s1", false, false)},
        {"data on the cluster port, no token",
         {http::verb::get, "/v1/accept?id=" + key.id + "&session=s1", true},
         &together,
         Role::cluster,
         false,
         session(Kind::data, key.id, "s1", true, false)},
        {"upgrade elsewhere",
         {http::verb::get, "/v1/other", true},
         &together,
         Role::relay,
         false,
         notFound},
        {"upgrade to no target",
         {http::verb::get, "v1/host", true},
         &together,
         Role::relay,
         false,
         notFound},
        {"upgrade on the metrics port is a GET",
         {http::verb::get, "/healthz", true},
         &together,
         Role::metrics,
         false,
         ok},
        {"health", {http::verb::get, "/healthz"}, &together, Role::relay, false, ok},
        {"health with a query",
         {http::verb::get, "/healthz?x=1"},
         &together,
         Role::cluster,
         false,
         ok},
        {"health by POST", {http::verb::post, "/healthz"}, &together, Role::relay, false, notFound},
        {"metrics with the relay",
         {http::verb::get, "/metrics"},
         &together,
         Role::relay,
         false,
         ServeMetrics{}},
        {"metrics on their port",
         {http::verb::get, "/metrics"},
         &apart,
         Role::metrics,
         false,
         ServeMetrics{}},
        {"metrics have a port of their own",
         {http::verb::get, "/metrics"},
         &apart,
         Role::relay,
         false,
         notFound},
        {"metrics on the cluster port",
         {http::verb::get, "/metrics"},
         &together,
         Role::cluster,
         false,
         notFound},
        {"connect without upgrade",
         {http::verb::get, "/v1/connect?id=" + key.id},
         &together,
         Role::relay,
         false,
         notFound},
        {"the viewer page",
         {http::verb::get, "/view"},
         &together,
         Role::relay,
         false,
         page(http::verb::get, "/view", false)},
        {"the viewer page over TLS",
         {http::verb::get, "/view?x#y"},
         &apart,
         Role::relay,
         false,
         page(http::verb::get, "/view", true)},
        {"the viewer's HEAD",
         {http::verb::head, "/view/licenses.txt"},
         &together,
         Role::relay,
         false,
         page(http::verb::head, "/view/licenses.txt", false)},
        {"the viewer's POST",
         {http::verb::post, "/view"},
         &together,
         Role::relay,
         false,
         page(http::verb::post, "/view", false)},
        {"the viewer's unknown file",
         {http::verb::get, "/view/nothing.js"},
         &together,
         Role::relay,
         false,
         page(http::verb::get, "/view/nothing.js", false)},
        {"no viewer page", {http::verb::get, "/view"}, &noViewer, Role::relay, false, notFound},
        {"the viewer page on the metrics port",
         {http::verb::get, "/view"},
         &together,
         Role::metrics,
         false,
         notFound},
        {"the viewer page on the cluster port",
         {http::verb::get, "/view"},
         &together,
         Role::cluster,
         false,
         notFound},
        {"an upgrade to the viewer page",
         {http::verb::get, "/view", true},
         &together,
         Role::relay,
         false,
         notFound},
        {"stopping: the viewer page",
         {http::verb::get, "/view"},
         &together,
         Role::relay,
         true,
         stopping},
        {"anything else", {http::verb::get, "/"}, &together, Role::relay, false, notFound},
        {"stopping: a host",
         {http::verb::get, "/v1/host?id=" + key.id, true, bearer},
         &together,
         Role::relay,
         true,
         stopping},
        {"stopping: health",
         {http::verb::get, "/healthz"},
         &together,
         Role::metrics,
         true,
         stopping},
    };
    for (const Case& c : cases) {
        // Names the case in a failure, since all of them share the one check below.
        SCOPED_TRACE(c.name);
        // The request is built anew for each case. On a mismatch the message shows the route that
        // was chosen, through the PrintTo overloads above; the expected one is found in the table
        // by the case's name.
        const Route routed = c.router->route(make(c.request), c.role, c.stopping);
        EXPECT_TRUE(same(routed, c.route)) << ::testing::PrintToString(routed);
    }
}

}  // namespace
}  // namespace kelomar::relay
