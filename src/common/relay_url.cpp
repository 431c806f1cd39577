// SPDX-License-Identifier: Apache-2.0
#include "common/relay_url.h"

#include <vector>

#include "common/parsed_uri.h"
#include "common/url_query.h"

namespace kelomar {
namespace {

UriTextRangeA rangeOf(const std::string& text) {
    return {text.c_str(), text.c_str() + text.size()};
}

// `base`, a ws or wss URL with a host and a usable port, with one trailing
// "/" of its path dropped and `path` appended, and with `scheme` (when not
// empty), `query` and `fragment` in place of its own (an absent one left
// out). Absent when `base` is no such URL.
std::optional<std::string> rebuild(std::string_view base, const std::string& scheme,
                                   std::string_view path, const std::optional<std::string>& query,
                                   const std::optional<std::string>& fragment) {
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
        list[i] = {rangeOf(segments[i]), i + 1 < list.size() ? &list[i + 1] : nullptr, nullptr};
    }

    // The parsed URL with our parts; the parser's own members stay as they
    // were for it to free.
    UriUriA uri = parsed.uri();
    if (!scheme.empty()) {
        uri.scheme = rangeOf(scheme);
    }
    uri.pathHead = list.empty() ? nullptr : &list.front();
    uri.pathTail = list.empty() ? nullptr : &list.back();
    uri.query = query ? rangeOf(*query) : UriTextRangeA{nullptr, nullptr};
    uri.fragment = fragment ? rangeOf(*fragment) : UriTextRangeA{nullptr, nullptr};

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

}  // namespace

std::optional<std::string> makeRelayURL(std::string_view base, std::string_view path,
                                        const std::map<std::string, std::string>& query) {
    // No fragment: a WebSocket request cannot carry one.
    return rebuild(base, {}, path, composeQuery(std::vector<QueryItem>(query.begin(), query.end())),
                   std::nullopt);
}

std::optional<std::string> makeRelayPageURL(std::string_view base, std::string_view path,
                                            const std::string& fragment) {
    const bool secure = ParsedURI(std::string(base)).isSecure();
    return rebuild(base, secure ? "https" : "http", path, std::nullopt, fragment);
}

}  // namespace kelomar
