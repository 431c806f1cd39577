// SPDX-License-Identifier: Apache-2.0
#include "common/relay_url.h"

#include <vector>

#include "common/parsed_uri.h"
#include "common/url_query.h"

namespace kelomar {

std::optional<std::string> makeRelayURL(std::string_view base, std::string_view path,
                                        const std::map<std::string, std::string>& query) {
    const ParsedURI parsed{std::string(base)};
    // Only what a WebSocket connection can be made to: a URL the pipe would
    // refuse would otherwise be retried for ever.
    if (!parsed.hasHost() || !parsed.isWebSocket() || !parsed.port(443)) {
        return std::nullopt;
    }

    // The path as segments: a trailing "/" is a last, empty segment.
    std::vector<std::string> segments;
    for (const UriPathSegmentA* s = parsed.uri().pathHead; s; s = s->next) {
        segments.emplace_back(ParsedURI::text(s->text));
    }
    if (!segments.empty() && segments.back().empty()) {
        segments.pop_back();
    }
    for (std::size_t start = 1; start <= path.size();) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        segments.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::vector<UriPathSegmentA> list(segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const char* first = segments[i].c_str();
        list[i] = {{first, first + segments[i].size()},
                   i + 1 < list.size() ? &list[i + 1] : nullptr,
                   nullptr};
    }
    const std::string composedQuery =
        composeQuery(std::vector<QueryItem>(query.begin(), query.end()));

    // The parsed URL with our path and query and without a fragment, which
    // a WebSocket request cannot carry; the parser's own members stay as
    // they were for it to free.
    UriUriA uri = parsed.uri();
    uri.pathHead = list.empty() ? nullptr : &list.front();
    uri.pathTail = list.empty() ? nullptr : &list.back();
    uri.query = {composedQuery.c_str(), composedQuery.c_str() + composedQuery.size()};
    uri.fragment = {nullptr, nullptr};

    int length = 0;
    if (uriToStringCharsRequiredA(&uri, &length) != URI_SUCCESS) {
        return std::nullopt;
    }
    std::string result(static_cast<std::size_t>(length) + 1, '\0');
    if (uriToStringA(result.data(), &uri, length + 1, nullptr) != URI_SUCCESS) {
        return std::nullopt;
    }
    result.resize(static_cast<std::size_t>(length));
    if (!ParsedURI(result).hasHost()) {
        return std::nullopt;
    }
    return result;
}

}  // namespace kelomar
