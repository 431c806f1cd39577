// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelomar::test {

// Helpers for tests against the private keyring with_keyring.sh provides.
// They look at the keyring independently of SecretServiceStore, through the
// schema and attributes its items must carry. Blocking; main thread only.

// Why the Secret Service tests cannot run here; absent when they can. Tests
// only run under with_keyring.sh, so they never touch a user's own keyring.
std::optional<std::string> keyringUnavailableReason();

// How many items the keyring holds for `account`, locked ones included.
std::size_t keyringItemCount(std::string_view account);

// Deletes every item of the product from the keyring.
void clearKeyringItems();

// Locks the default collection, as the desktop does when the session locks,
// or unlocks it without a prompt, as logging in does, with the password
// with_keyring.sh gave it (the newline it reads as one). False when the keyring refused.
bool lockKeyring();
bool unlockKeyring();

}  // namespace kelomar::test
