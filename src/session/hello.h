// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/bytes.h"

namespace kelomar {

// Longest device name kept from a hello, in user-perceived characters, and
// in bytes: one character may carry any number of combining marks.
inline constexpr std::size_t kMaxDeviceNameLength = 64;
inline constexpr std::size_t kMaxDeviceNameBytes = 2048;

// The device name a client gives in its hello, a JSON object whose values
// are all strings: its "device" member made safe to show (see
// printableText) and cut to the first 64 extended grapheme clusters, fewer
// where those would pass 2 KiB. Absent when the hello is anything else,
// names no device, or leaves nothing to show.
std::optional<std::string> deviceNameFromHello(ByteView hello);

// The UTF-8 `text` with every character that could act on a terminal, a log
// or the layout of a label instead of being shown (C0 and C1 controls, DEL,
// line and paragraph separators, bidirectional embeddings, overrides and
// isolates) replaced by U+FFFD. Text from the first invalid byte on is
// dropped.
std::string printableText(const std::string& text);

// The first `count` extended grapheme clusters of the UTF-8 `text`, fewer
// where they would pass `maxBytes`: the cut never splits a cluster.
std::string firstCharacters(const std::string& text, std::size_t count,
                            std::size_t maxBytes = std::string::npos);

}  // namespace kelomar
