// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kelomar {

// User-facing texts are their Spanish literals; every one of them goes
// through `localized`, which asks the installed lookup for a translation and
// falls back to the literal itself. Every program installs the lookup of the
// language its environment asks for (`installEnvironmentLocalization`); tests
// may install their own.
//
// Threading: install the lookup once, before any other thread starts;
// `localized` may then be called from any thread.
using LocalizationLookup = std::function<std::string(std::string_view literal)>;

void setLocalizationLookup(LocalizationLookup lookup);

std::string localized(std::string_view literal);

// Installs the English catalogue (englishText) as the lookup when the
// environment's messages are English (messageLanguage); for Spanish, none.
void installEnvironmentLocalization();

// Marks a user text whose lookup happens elsewhere: a constant, or a literal
// that also serves untranslated (an exception's what()). It stays the literal;
// only the translations check (scripts/translations.py) reads the mark.
constexpr const char* localizable(const char* literal) {
    return literal;
}

}  // namespace kelomar
