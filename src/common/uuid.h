// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

namespace kelomar {

// A new random (version 4) UUID in its canonical lowercase text form,
// e.g. "1b4e28ba-2fa1-4d3b-a3f5-ef19b5a7633b".
std::string newUuid();

}  // namespace kelomar
