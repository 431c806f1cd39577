// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QImage>
#include <QString>
#include <optional>

namespace kelomar {

// Each QR module is drawn as this many pixels a side.
inline constexpr int kQrModulePixels = 8;

// The QR code (level M) of `text`'s UTF-8 bytes, black on white, each module
// 8 × 8 pixels and no quiet zone (whoever shows it frames it in white).
// Absent when the text does not fit any QR version at level M.
std::optional<QImage> qrImage(const QString& text);

}  // namespace kelomar
