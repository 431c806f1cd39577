// SPDX-License-Identifier: Apache-2.0
#include "common/localization.h"

#include <utility>

namespace kelomar {
namespace {

// Keeps the process-wide lookup in a function-local static, which is built on first use and so is
// ready whenever either function below is called.
LocalizationLookup& installedLookup() {
    static LocalizationLookup lookup;
    return lookup;
}

}  // namespace

void setLocalizationLookup(LocalizationLookup lookup) {
    installedLookup() = std::move(lookup);
}

std::string localized(std::string_view literal) {
    const LocalizationLookup& lookup = installedLookup();
    return lookup ? lookup(literal) : std::string(literal);
}

}  // namespace kelomar
