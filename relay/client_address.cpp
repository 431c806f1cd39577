// SPDX-License-Identifier: Apache-2.0
#include "client_address.h"

#include <string_view>
#include <vector>

#include "address_range.h"
#include "proxy_header.h"
#include "shared_state.h"

namespace kelomar::relay {

namespace http = beast::http;

// Narrows address_ from the socket's peer towards the client behind it, moving the connection's
// charge along with it. Both readers store the new address first and then call countSource, so the
// count, the log note and the next trust check see the new one. A PROXY header that names an
// untrusted source therefore makes readForwardedFor skip X-Forwarded-For, while one that names
// another trusted proxy still lets it be read.
bool ClientAddress::countSource(ConnectionSlot& slot) {
    // The test for a trusted proxy comes first and short-circuits, so such an address never
    // touches the slot.
    if (state_.options().trustedProxies.trusts(address_) ||
        slot.countSource(state_.sources(), address_)) {
        return true;
    }
    state_.metrics().refused();
    state_.logSummary().note("dropped a connection beyond the cap per source",
                             "from " + address_.to_string());
    return false;
}

bool ClientAddress::awaitsProxyHeader() const {
    return state_.options().trustedProxies.trusts(address_);
}

ClientAddress::ProxyStep ClientAddress::readProxyHeader(std::span<const std::uint8_t> firstBytes,
                                                        ConnectionSlot& slot) {
    const ProxyHeader header = ProxyHeader::parse(firstBytes);
    switch (header.status) {
        case ProxyHeader::Status::incomplete:
            return {ProxyStep::Next::readMore};
        case ProxyHeader::Status::invalid:
            state_.logSummary().note("dropped a connection with a broken PROXY header",
                                     "from " + address_.to_string());
            return {ProxyStep::Next::drop};
        case ProxyHeader::Status::complete:
            if (header.source) {
                address_ = unmapped(*header.source);
                if (!countSource(slot)) {
                    return {ProxyStep::Next::drop};
                }
            }
            // Without a source the peer's address and its count stay as they are, but the header's
            // bytes must still be skipped.
            return {ProxyStep::Next::go, header.length};
        case ProxyHeader::Status::absent:
            break;
    }
    // No PROXY header: length stays 0, so the caller drops none of the first bytes.
    return {ProxyStep::Next::go};
}

std::optional<Answer> ClientAddress::readForwardedFor(const HttpRequest& request,
                                                      ConnectionSlot& slot) {
    const TrustedProxies& proxies = state_.options().trustedProxies;
    if (!proxies.trusts(address_)) {
        return std::nullopt;
    }
    std::vector<std::string_view> forwardedFor;
    const auto [first, last] = request.equal_range("X-Forwarded-For");
    // The field may occur more than once, so each occurrence is passed on, in request order. The
    // views point into `request`, not into copies.
    for (auto field = first; field != last; ++field) {
        forwardedFor.emplace_back(field->value().data(), field->value().size());
    }
    const std::optional<asio::ip::address> client = proxies.client(forwardedFor, address_);
    if (!client) {
        state_.logSummary().note("refused a request with a broken X-Forwarded-For",
                                 "from " + address_.to_string());
        return Answer{http::status::bad_request, "text/plain", "bad X-Forwarded-For\n"};
    }
    // An unchanged address needs no second count.
    if (*client != address_) {
        address_ = *client;
        if (!countSource(slot)) {
            return Answer{http::status::too_many_requests, "text/plain", "too many connections\n"};
        }
    }
    return std::nullopt;
}

}  // namespace kelomar::relay
