// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <string>

#include "pairing/qr_code.h"

namespace kelomar {

// The QR code as text for a terminal: two modules per character cell with
// half-block characters, dark on an explicitly white background (so it scans
// on dark and light terminal themes alike), inside a 4-module quiet zone.
std::string terminalQr(const QrCode& code);

}  // namespace kelomar
