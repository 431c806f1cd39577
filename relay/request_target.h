// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar::relay {

// The path and query items of an HTTP request target ("/v1/host?id=..."),
// as ParsedURI reads it. Query values are decoded as a form writes them
// (percent-escapes, "+" for a space); for a name given more than once the
// first value counts. Immutable value.
class RequestTarget {
  public:
    // std::nullopt when `target` is not an origin-form target (a path from
    // "/", an optional query).
    static std::optional<RequestTarget> parse(std::string_view target);

    const std::string& path() const { return path_; }
    // The value of query item `name`, empty when absent.
    std::string query(const std::string& name) const;

  private:
    std::string path_;
    std::map<std::string, std::string> query_;
};

}  // namespace kelomar::relay
