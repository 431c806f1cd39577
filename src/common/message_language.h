// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <functional>

namespace kelomar {

// The languages the programs speak: Spanish, in which their texts are
// written, and English, from the catalogue.
enum class MessageLanguage { spanish, english };

// Reads one environment variable: null when it is not set.
using EnvironmentVariable = std::function<const char*(const char* name)>;

// The language of the user's messages, chosen as gettext chooses a catalogue.
// The locale is the first of LC_ALL, LC_MESSAGES and LANG that is set and
// not empty. With none, or the C/POSIX locale (C.UTF-8 included), the texts
// stay as written: Spanish, and LANGUAGE is not read. Otherwise the first
// language of LANGUAGE's colon-separated list that is English or Spanish
// decides, and failing that, the locale's language: English for en (en_GB,
// en_US.UTF-8, ...), Spanish for everything else.
//
// Threading: any thread, with a `variable` that may be called from it.
MessageLanguage messageLanguage(const EnvironmentVariable& variable);

// The same for this process's environment.
MessageLanguage messageLanguage();

}  // namespace kelomar
