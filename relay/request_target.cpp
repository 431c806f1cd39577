// SPDX-License-Identifier: Apache-2.0
#include "request_target.h"

#include <uriparser/Uri.h>

#include <memory>

namespace kelomar::relay {
namespace {

// Splits a request target into a path and a map of decoded query items, with uriparser doing the
// parsing. The ranges it reports point into the caller's text, so parse() copies what it needs
// into the result before it returns.
std::string_view rangeText(const UriTextRangeA& range) {
    if (range.first == nullptr || range.afterLast == nullptr) {
        return {};
    }
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

// Frees only what the library attached to the structure; the UriUriA itself sits on parse()'s
// stack.
struct UriFree {
    void operator()(UriUriA* uri) const { uriFreeUriMembersA(uri); }
};
struct QueryFree {
    void operator()(UriQueryListA* list) const { uriFreeQueryListA(list); }
};

}  // namespace

std::optional<RequestTarget> RequestTarget::parse(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    UriUriA uri{};
    const char* error = nullptr;
    if (uriParseSingleUriExA(&uri, target.data(), target.data() + target.size(), &error) !=
        URI_SUCCESS) {
        return std::nullopt;
    }
    std::unique_ptr<UriUriA, UriFree> owned(&uri);
    // A target such as "//host/x" begins with a slash and still names a host, so the first
    // character alone does not settle it.
    if (uri.scheme.first != nullptr || uri.hostText.first != nullptr) {
        return std::nullopt;
    }
    RequestTarget result;
    result.path_ = "/";
    // The segments are joined still percent-encoded: "a%20b" and an empty one give "/a%20b/".
    for (const UriPathSegmentA* segment = uri.pathHead; segment != nullptr;
         segment = segment->next) {
        if (segment != uri.pathHead) {
            result.path_.push_back('/');
        }
        const std::string_view text = rangeText(segment->text);
        result.path_.append(text.data(), text.size());
    }
    const std::string_view query = rangeText(uri.query);
    if (!query.empty()) {
        UriQueryListA* list = nullptr;
        int count = 0;
        if (uriDissectQueryMallocA(&list, &count, query.data(), query.data() + query.size()) !=
            URI_SUCCESS) {
            return std::nullopt;
        }
        std::unique_ptr<UriQueryListA, QueryFree> items(list);
        for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
            // emplace leaves an existing name alone, so "id=1&id=2" keeps "1"; an item without "="
            // has a null value and is stored as empty.
            result.query_.emplace(item->key, item->value != nullptr ? item->value : "");
        }
    }
    return result;
}

std::string RequestTarget::query(const std::string& name) const {
    const auto found = query_.find(name);
    return found != query_.end() ? found->second : std::string();
}

}  // namespace kelomar::relay
