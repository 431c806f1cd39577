// SPDX-License-Identifier: Apache-2.0
#include "common/url_query.h"

#include <uriparser/Uri.h>

#include <stdexcept>

namespace kelomar {

// Links the items into a uriparser list, asks how much room the query can need, then composes it
// into a buffer of that size.
std::string composeQuery(const std::vector<QueryItem>& items) {
    if (items.empty()) {
        return {};
    }
    std::vector<UriQueryListA> list(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        list[i].key = items[i].first.c_str();
        list[i].value = items[i].second.c_str();
        // The list has its final size already, so pointers to its elements stay valid; keys and
        // values are borrowed from `items`.
        list[i].next = i + 1 < items.size() ? &list[i + 1] : nullptr;
    }
    int required = 0;
    if (uriComposeQueryCharsRequiredExA(list.data(), &required, URI_FALSE, URI_FALSE) !=
        URI_SUCCESS) {
        throw std::runtime_error("cannot size a URL query");
    }
    std::string query(static_cast<std::size_t>(required) + 1, '\0');
    int written = 0;
    if (uriComposeQueryExA(query.data(), list.data(), required + 1, &written, URI_FALSE,
                           URI_FALSE) != URI_SUCCESS) {
        throw std::runtime_error("cannot compose a URL query");
    }
    // written counts the terminator, so "a=1" reports 4 and is cut to 3.
    query.resize(static_cast<std::size_t>(written) - 1);  // drop the terminator
    return query;
}

}  // namespace kelomar
