// SPDX-License-Identifier: Apache-2.0
#include "common/localization.h"

#include <utility>

#include "common/english_catalogue.h"
#include "common/message_language.h"

namespace kelomar {
namespace {

// Keeps one process-wide lookup in a function-local static, built empty on first use; installing
// replaces it and translating reads it through the same reference. An empty std::function tests
// false, so texts then come back as written.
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

void installEnvironmentLocalization() {
    if (messageLanguage() != MessageLanguage::english) {
        setLocalizationLookup(nullptr);
        return;
    }
    setLocalizationLookup([](std::string_view literal) {
        // A literal the catalogue lacks stays in Spanish.
        return std::string(englishText(literal).value_or(literal));
    });
}

}  // namespace kelomar
