// SPDX-License-Identifier: Apache-2.0
#include "pairing/qr_code.h"

#include <qrencode.h>

#include <memory>
#include <string>

namespace kelomar {

std::optional<QrCode> QrCode::encode(std::string_view text) {
    // QRencode_encodeData takes the bytes as they are (8-bit mode where it
    // must), so nothing is added or cut at a NUL.
    const std::string bytes(text);
    std::unique_ptr<QRcode, decltype(&QRcode_free)> symbol(
        QRcode_encodeData(static_cast<int>(bytes.size()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), 0, QR_ECLEVEL_M),
        &QRcode_free);
    if (!symbol) {
        return std::nullopt;
    }
    QrCode code;
    code.size = symbol->width;
    code.dark.resize(static_cast<std::size_t>(code.size) * code.size);
    for (std::size_t i = 0; i < code.dark.size(); ++i) {
        code.dark[i] = (symbol->data[i] & 1) != 0;
    }
    return code;
}

}  // namespace kelomar
