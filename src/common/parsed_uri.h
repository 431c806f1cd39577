// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <uriparser/Uri.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
    // The path as written, at least "/".
    std::string path() const;
    // What an HTTP request asks for: the path, then "?" and the query when
    // there is one, as written.
    std::string target() const;

    // How a query writes a space: RFC 3986 has only "%20", and "+" is itself;
    // an HTML form, and so the query of an HTTP request, may write "+".
    enum class Plus { literal, space };
    using QueryItems = std::vector<std::pair<std::string, std::string>>;
    // The decoded query items in order, repeats included; absent when the
    // query cannot be read.
    std::optional<QueryItems> queryItems(Plus plus) const;
    // The decoded query items, "+" literal; absent when one is repeated or
    // the query cannot be read.
    std::optional<std::map<std::string, std::string>> query() const;

    // The text of one of uri()'s ranges; empty when the part is absent.
    static std::string_view text(const UriTextRangeA& range);
    // `text` with its percent-escapes decoded ("+" literal).
    static std::string percentDecoded(std::string_view text);

  private:
    std::string text_;
    UriUriA uri_{};
    bool parsed_ = false;
};

}  // namespace kelomar
