// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <cstdint>

#include "common/bytes.h"
#include "noise/x25519.h"

namespace kelomar::test {

// The static key of test device `number`, the same in every test and every
// process: a client made with it is that device to the agent. Device 1 is
// the phone every test client stands for unless it is given another key.
inline X25519PrivateKey deviceKey(std::uint8_t number = 1) {
    Bytes raw(X25519PrivateKey::kSize, number);
    raw.front() = 0xd0;  // no key of all one byte, in case some code special-cased one
    return *X25519PrivateKey::fromRaw(raw);
}

}  // namespace kelomar::test
