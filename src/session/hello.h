#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace kelomar {

// Longest device name kept from a hello, in user-perceived characters.
inline constexpr std::size_t kMaxDeviceNameLength = 64;

// The device name a client gives in its hello, a JSON object whose values
// are all strings: its "device" member cut to the first 64 extended grapheme
// clusters. Absent when the hello is anything else or names no device.
std::optional<std::string> deviceNameFromHello(ByteView hello);

// The first `count` extended grapheme clusters of the UTF-8 `text`.
std::string firstCharacters(const std::string& text, std::size_t count);

}  // namespace kelomar
