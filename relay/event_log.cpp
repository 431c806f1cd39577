// SPDX-License-Identifier: Apache-2.0
#include "event_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace kelomar::relay {

// Writes log lines to stdout and prepares outside text and host ids for them; callers escape and
// shorten before they call logEvent, which prints its event as it is.
void logEvent(std::string_view event) {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // The seconds above drop the fraction; this keeps only it, so 1500 ms since the epoch gives
    // 500.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    ::gmtime_r(&seconds, &utc);
    char stamp[32];
    const std::size_t length = std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    std::fprintf(stdout, "%.*s.%03dZ %.*s\n", static_cast<int>(length), stamp,
                 static_cast<int>(millis), static_cast<int>(event.size()), event.data());
    std::fflush(stdout);
}

std::string escapedForLog(std::string_view text) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        // Unsigned, so that bytes from 0x80 up do not turn negative and index outside the digits.
        const auto byte = static_cast<unsigned char>(c);
        if (byte == '\\') {
            // Doubled so that a literal \x0a in the text stays distinct from an escaped newline.
            escaped += "\\\\";
        } else if (byte >= 0x20 && byte < 0x7f) {
            escaped += c;
        } else {
            escaped += "\\x";
            escaped += kDigits[byte >> 4];
            escaped += kDigits[byte & 0xf];
        }
    }
    return escaped;
}

std::string_view hostTag(std::string_view hostId) {
    return hostId.substr(0, 8);
}

}  // namespace kelomar::relay
