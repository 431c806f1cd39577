// SPDX-License-Identifier: Apache-2.0
#include "request_target.h"

#include "common/parsed_uri.h"

namespace kelomar::relay {

std::optional<RequestTarget> RequestTarget::parse(std::string_view target) {
    // A URL is read up to its first NUL: a target with one, which no HTTP
    // parser lets through anyway, is not read as a shorter one.
    if (target.empty() || target.front() != '/' || target.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    const ParsedURI parsed{std::string(target)};
    if (!parsed.parsed() || parsed.uri().scheme.first != nullptr ||
        parsed.uri().hostText.first != nullptr) {
        return std::nullopt;
    }
    std::optional<ParsedURI::QueryItems> items = parsed.queryItems(ParsedURI::Plus::space);
    if (!items) {
        return std::nullopt;
    }
    RequestTarget result;
    result.path_ = parsed.path();
    for (auto& [name, value] : *items) {
        result.query_.emplace(std::move(name), std::move(value));  // the first one stays
    }
    return result;
}

std::string RequestTarget::query(const std::string& name) const {
    const auto found = query_.find(name);
    return found != query_.end() ? found->second : std::string();
}

}  // namespace kelomar::relay
