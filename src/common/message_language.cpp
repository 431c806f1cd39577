// SPDX-License-Identifier: Apache-2.0
#include "common/message_language.h"

#include <cstdlib>
#include <optional>
#include <string_view>

namespace kelomar {
namespace {

// The language part of a locale or LANGUAGE entry: "en" of "en_GB.UTF-8@euro".
std::string_view languageOf(std::string_view locale) {
    // Without a separator, find_first_of gives npos and substr takes the whole entry, so "es"
    // stays "es".
    return locale.substr(0, locale.find_first_of("_.@"));
}

std::optional<MessageLanguage> spoken(std::string_view language) {
    if (language == "en") {
        return MessageLanguage::english;
    }
    if (language == "es") {
        return MessageLanguage::spanish;
    }
    return std::nullopt;
}

}  // namespace

MessageLanguage messageLanguage(const EnvironmentVariable& variable) {
    std::string_view locale;
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = variable(name); value != nullptr && *value != '\0') {
            locale = value;
            break;
        }
    }
    if (locale.empty() || languageOf(locale) == "C" || languageOf(locale) == "POSIX") {
        return MessageLanguage::spanish;
    }
    if (const char* list = variable("LANGUAGE"); list != nullptr) {
        std::string_view rest = list;
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            // With LANG=es_ES and LANGUAGE="fr:en", "fr" gives nothing, the loop goes on and "en"
            // makes the result English, ahead of the locale. On the last entry colon is npos, so
            // substr takes all that is left.
            if (const auto language = spoken(languageOf(rest.substr(0, colon)))) {
                return *language;
            }
            // The npos test is needed: npos + 1 wraps to 0, which would read the same last entry
            // for ever. The empty view ends the loop.
            rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
        }
    }
    return spoken(languageOf(locale)).value_or(MessageLanguage::spanish);
}

MessageLanguage messageLanguage() {
    return messageLanguage([](const char* name) { return std::getenv(name); });
}

}  // namespace kelomar
