// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar::client {

// The longest name a computer is remembered under, in bytes.
inline constexpr std::size_t kMaxRememberedNameBytes = 64;

// Whether `text` may name a remembered computer: 1 to 64 bytes of UTF-8
// letters, marks, digits and "-_.+", not starting with '-' or '.', and not
// "pair" (the command). Such a name is a plain file name that is never
// hidden, needs no quoting in a shell, cannot be taken for an option or a
// link, and shows as it is on a terminal. Pure; any thread.
bool isRememberedName(std::string_view text);

// The name to remember a computer under, made from the name its link gives
// it: every run of other characters becomes one '-', what cannot start or
// end a name is trimmed, and the rest is cut to whole characters within 64
// bytes. Absent when that leaves no name. Pure; any thread.
std::optional<std::string> rememberedNameFor(std::string_view computerName);

}  // namespace kelomar::client
