// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <optional>
#include <string>

#include "common/bytes.h"
#include "session/display_layout.h"

namespace kelomar::client {

// The displays a server hello reports ({"displays":[{x,y,width,height,main,
// pixelWidth?,pixelHeight?}...]}); absent when the hello is not that shape.
// A pixel size comes as a pair; one member alone is not taken.
std::optional<DisplayLayout> displaysFromServerHello(ByteView hello);

// One localized phrase for people: "2 pantallas: 1512×982 principal,
// 2560×1440", logical sizes in the order reported.
std::string describeDisplays(const DisplayLayout& layout);

}  // namespace kelomar::client
