// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string_view>

namespace kelomar {

// The English translation of the Spanish user text `spanish`, from the
// catalogue every program carries: a table generated at build time from
// app/translations/kelomar-dovevev_en.ts (scripts/translations.py). Absent
// when the catalogue has none, or only an unfinished one.
//
// Threading: any thread; the table is constant.
std::optional<std::string_view> englishText(std::string_view spanish);

}  // namespace kelomar
