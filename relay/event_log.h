// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <string_view>

namespace kelomar::relay {

// Writes one line to stdout: a UTC timestamp with milliseconds, a blank and
// `event`, then flushes, so a supervisor or a test sees it at once. Callers
// never pass tokens, session identifiers or payload bytes. The lines are
// English whatever the locale, unlike the messages that stop the relay from
// starting: operators grep them and tools parse them, so nothing in them goes
// through localized(). Single-threaded use only, like the rest of the relay.
void logEvent(std::string_view event);

// Text from outside the relay (what Redis answered), made safe to put in a
// log line: printable ASCII as it is, a backslash doubled, and every other
// byte as \xNN, so that no newline, terminal escape sequence or byte that is
// not UTF-8 gets into the log as such.
std::string escapedForLog(std::string_view text);

// The first characters of a host id: enough to tell hosts apart in a log.
std::string_view hostTag(std::string_view hostId);

}  // namespace kelomar::relay
