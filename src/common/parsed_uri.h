#pragma once

#include <uriparser/Uri.h>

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
