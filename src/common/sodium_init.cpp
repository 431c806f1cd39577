// SPDX-License-Identifier: Apache-2.0
#include "common/sodium_init.h"

#include <sodium.h>

#include <stdexcept>

namespace kelomar {

// Keeps the result of one sodium_init call; 1, already initialised, counts as success, and after a
// failure every call throws.
void ensureSodium() {
    static const bool ready = sodium_init() >= 0;
    if (!ready) {
        throw std::runtime_error("libsodium could not be initialised");
    }
}

}  // namespace kelomar
