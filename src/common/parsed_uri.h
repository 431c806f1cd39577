// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <uriparser/Uri.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar {

// A URL parsed by uriparser, whose ranges point into the text kept here.
// Immutable once made; any thread. Not copyable, as the ranges would dangle.
class ParsedURI {
  public:
    explicit ParsedURI(std::string text);
    ~ParsedURI();
    ParsedURI(const ParsedURI&) = delete;
    ParsedURI& operator=(const ParsedURI&) = delete;

    // Whether the text is a URL at all; nothing else holds when it is not.
    bool parsed() const { return parsed_; }
    // An absolute URL with a host: what a WebSocket connection needs.
    bool hasHost() const;
    const UriUriA& uri() const { return uri_; }

    // The scheme in lowercase, as schemes compare in any case; empty when
    // there is none.
    std::string scheme() const;
    // Whether the scheme is "ws" or "wss", in any case.
    bool isWebSocket() const;
    // Whether the scheme is "wss", in any case: the connection runs over TLS.
    bool isSecure() const;

    // The host as written, without the brackets of an IPv6 literal; empty
    // when there is none.
    std::string_view host() const { return text(uri_.hostText); }
    // Whether the host is an IPv6 literal, which a URL writes in brackets.
    bool hostIsIPv6() const { return uri_.hostData.ip6 != nullptr; }
    // The port given, `defaultPort` when none is; absent when the one given
    // is not 1 to 65535.
    std::optional<std::uint16_t> port(std::uint16_t defaultPort) const;
    // What an HTTP request asks for: the path, at least "/", then "?" and the
    // query when there is one, both as written.
    std::string target() const;

    // The decoded query items; absent when one is repeated or cannot be read.
    std::optional<std::map<std::string, std::string>> query() const;

    // The text of one of uri()'s ranges; empty when the part is absent.
    static std::string_view text(const UriTextRangeA& range);

  private:
    std::string text_;
    UriUriA uri_{};
    bool parsed_ = false;
};

}  // namespace kelomar
