// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kelomar {

// One name=value item of a URL query.
using QueryItem = std::pair<std::string, std::string>;

// Joins the items, in their order, as name=value with "&", percent-encoding
// every character outside the unreserved set. A blank becomes %20, never
// "+", which other URL parsers would keep as a literal plus.
std::string composeQuery(const std::vector<QueryItem>& items);

}  // namespace kelomar
