#include "common/parsed_uri.h"

namespace kelomar {

ParsedURI::ParsedURI(std::string text) : text_(std::move(text)) {
    const char* error = nullptr;
    parsed_ = uriParseSingleUriA(&uri_, text_.c_str(), &error) == URI_SUCCESS;
}

ParsedURI::~ParsedURI() {
    if (parsed_) {
        uriFreeUriMembersA(&uri_);
    }
}

bool ParsedURI::hasHost() const {
    return parsed_ && uri_.scheme.first != uri_.scheme.afterLast && uri_.hostText.first &&
           (uri_.hostText.first != uri_.hostText.afterLast || uri_.hostData.ip6);
}

std::optional<std::map<std::string, std::string>> ParsedURI::query() const {
    std::map<std::string, std::string> items;
    if (uri_.query.first == nullptr) {
        return items;
    }
    UriQueryListA* list = nullptr;
    int count = 0;
    if (uriDissectQueryMallocExA(&list, &count, uri_.query.first, uri_.query.afterLast, URI_FALSE,
                                 URI_BR_DONT_TOUCH) != URI_SUCCESS) {
        return std::nullopt;
    }
    bool unique = true;
    for (const UriQueryListA* item = list; item != nullptr; item = item->next) {
        unique = items.emplace(item->key, item->value ? item->value : "").second && unique;
    }
    uriFreeQueryListA(list);
    return unique ? std::optional(std::move(items)) : std::nullopt;
}

std::string_view ParsedURI::text(const UriTextRangeA& range) {
    if (range.first == nullptr) {
        return {};
    }
    return {range.first, static_cast<std::size_t>(range.afterLast - range.first)};
}

}  // namespace kelomar
