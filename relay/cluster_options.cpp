// SPDX-License-Identifier: Apache-2.0
#include "cluster_options.h"

#include <algorithm>

#include "common/parsed_uri.h"

namespace kelomar::relay {

// Checks what the operator typed for the cluster: the Redis URL, whether it carries a password,
// and the node's name. The URL is split by ParsedURI, and parts the relay has no use for make it
// fail as a whole.
std::optional<RedisAddress> RedisAddress::parse(std::string_view url) {
    const ParsedURI parsed{std::string(url)};
    if (!parsed.hasHost() || parsed.scheme() != "redis" || parsed.host().empty()) {
        return std::nullopt;
    }
    const UriUriA& uri = parsed.uri();
    const std::string path = parsed.target();
    const std::string_view userInfo = ParsedURI::text(uri.userInfo);
    if ((uri.userInfo.first != nullptr &&
         (userInfo.empty() || userInfo.find(':') != std::string_view::npos)) ||
        uri.query.first != nullptr || uri.fragment.first != nullptr ||
        (path != "/" && !path.empty())) {
        return std::nullopt;
    }
    const std::optional<std::uint16_t> port = parsed.port(6379);
    if (!port) {
        return std::nullopt;
    }
    return RedisAddress{std::string(parsed.host()), *port, ParsedURI::percentDecoded(userInfo)};
}

// A URL that does not parse gives false.
bool RedisAddress::holdsPassword(std::string_view url) {
    const ParsedURI parsed{std::string(url)};
    return parsed.parsed() &&
           ParsedURI::text(parsed.uri().userInfo).find(':') != std::string_view::npos;
}

bool ClusterOptions::validNodeName(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-';
    });
}

}  // namespace kelomar::relay
