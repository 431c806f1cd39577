// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelomar {

// User-facing texts are their Spanish literals; every one of them goes
// through `localized`, which asks the installed lookup for a translation and
// falls back to the literal itself. Nothing here touches the system: the
// tray application installs Qt's translator as the lookup.
//
// Threading: install the lookup once, before any other thread starts;
// `localized` may then be called from any thread.
using LocalizationLookup = std::function<std::string(std::string_view literal)>;

void setLocalizationLookup(LocalizationLookup lookup);

std::string localized(std::string_view literal);

}  // namespace kelomar
