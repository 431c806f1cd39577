// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>
#include <vector>

#include "platform/remote_display.h"

namespace kelomar {

// The display report sent to each client as the server hello.
struct DisplayLayout {
    std::vector<RemoteDisplay> displays;

    friend bool operator==(const DisplayLayout&, const DisplayLayout&) = default;

    // Compact JSON: {"displays":[{"x":0,"y":0,"width":1512,...}]}; integral
    // values without a fraction; pixel members omitted when unknown. Empty
    // when a value cannot be written (not finite).
    std::string toJson() const;
};

}  // namespace kelomar
