// SPDX-License-Identifier: Apache-2.0
#include "common/parsed_uri.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace kelomar {

// Parses a URL once, at construction, and answers later questions from the ranges uriparser left
// in uri_. Those ranges point into text_, so the text is moved into the member before parsing and
// must not change afterwards. After a failed parse uri_ is zeroed, and text() turns its null
// ranges into empty views. Parts come back as written, except the scheme, which is lowercased, and
// query items, which are decoded; query() builds on queryItems() and adds the demand for unique
// names.
ParsedURI::ParsedURI(std::string text) : text_(std::move(text)) {
    const char* error = nullptr;
    parsed_ = uriParseSingleUriA(&uri_, text_.c_str(), &error) == URI_SUCCESS;
    if (!parsed_) {
        uri_ = {};  // so that every accessor finds each part absent
    }
}

ParsedURI::~ParsedURI() {
    // uriParseSingleUriA releases its own allocations when it fails, so only a successful parse
    // leaves members to free.
    if (parsed_) {
        uriFreeUriMembersA(&uri_);
    }
}

bool ParsedURI::hasHost() const {
    return parsed_ && uri_.scheme.first != uri_.scheme.afterLast && uri_.hostText.first &&
           (uri_.hostText.first != uri_.hostText.afterLast || uri_.hostData.ip6);
}

std::string ParsedURI::scheme() const {
    std::string scheme(text(uri_.scheme));
    // Schemes are ASCII letters, digits, "+", "-" and ".": no locale applies.
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return scheme;
}

bool ParsedURI::isWebSocket() const {
    const std::string lowercase = scheme();
    return lowercase == "ws" || lowercase == "wss";
}

bool ParsedURI::isSecure() const {
    return scheme() == "wss";
}

std::optional<std::uint16_t> ParsedURI::port(std::uint16_t defaultPort) const {
    const std::string_view given = text(uri_.portText);
    if (given.empty()) {
        return defaultPort;
    }
    unsigned port = 0;
    const char* end = given.data() + given.size();
    const auto [stop, error] = std::from_chars(given.data(), end, port);
    // 70000 fits in unsigned and is caught by the limit; a run of digits too long for unsigned
    // sets error instead.
    if (error != std::errc() || stop != end || port == 0 ||
        port > std::numeric_limits<std::uint16_t>::max()) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(port);
}

std::string ParsedURI::path() const {
    std::string path;
    for (const UriPathSegmentA* segment = uri_.pathHead; segment; segment = segment->next) {
        path.push_back('/');
        path.append(text(segment->text));
    }
    if (path.empty()) {
        path.push_back('/');
    }
    return path;
}

std::string ParsedURI::target() const {
    std::string target = path();
    // Tests for null, not for emptiness, so "/a?" keeps its question mark.
    if (uri_.query.first) {
        target.push_back('?');
        target.append(text(uri_.query));
    }
    return target;
}

std::optional<ParsedURI::QueryItems> ParsedURI::queryItems(Plus plus) const {
    QueryItems items;
    if (uri_.query.first == nullptr || uri_.query.first == uri_.query.afterLast) {
        return items;
    }
    UriQueryListA* list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&list, &count, uri_.query.first, uri_.query.afterLast,
                                 plus == Plus::space ? URI_TRUE : URI_FALSE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return std::nullopt;
    }
    for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
        // An item without "=" has a null value and reads the same as "key=".
        items.emplace_back(item->key, item->value ? item->value : "");
    }
    uriFreeQueryListA(list);
    return items;
}

std::optional<std::map<std::string, std::string>> ParsedURI::query() const {
    std::optional<QueryItems> items = queryItems(Plus::literal);
    if (!items) {
        return std::nullopt;
    }
    std::map<std::string, std::string> unique;
    for (auto& [key, value] : *items) {
        // emplace refuses a key already present, so "a=1&a=2" makes the whole query absent instead
        // of favouring one value. Keys are compared decoded.
        if (!unique.emplace(std::move(key), std::move(value)).second) {
            return std::nullopt;
        }
    }
    return unique;
}

std::string_view ParsedURI::text(const UriTextRangeA& range) {
    if (range.first == nullptr) {
        return {};
    }
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

std::string ParsedURI::percentDecoded(std::string_view text) {
    std::string decoded(text);
    // The call returns the position of the new terminator, so its distance from the start is the
    // decoded length: "a%20b" shrinks from 5 to 3.
    decoded.resize(static_cast<std::size_t>(uriUnescapeInPlaceA(decoded.data()) - decoded.data()));
    return decoded;
}

}  // namespace kelomar
