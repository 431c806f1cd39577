// SPDX-License-Identifier: Apache-2.0
#pragma once

namespace kelomar {

// Initialises libsodium once per process; safe to call from any thread and
// any number of times. Throws std::runtime_error when the library cannot
// start (no usable system random source): no key may be made then.
void ensureSodium();

}  // namespace kelomar
