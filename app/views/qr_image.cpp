// SPDX-License-Identifier: Apache-2.0
#include "views/qr_image.h"

#include "pairing/qr_code.h"

namespace kelomar {

// Encodes the text as a one-byte-per-module greyscale image, then enlarges it by a whole factor
// without smoothing, so 21 modules become 168 sharp pixels.
std::optional<QImage> qrImage(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    const std::optional<QrCode> code =
        QrCode::encode(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!code) {
        return std::nullopt;
    }
    QImage modules(code->size, code->size, QImage::Format_Grayscale8);
    for (int y = 0; y < code->size; ++y) {
        // Rows are fetched one by one because QImage may pad each to a 4-byte boundary.
        uchar* line = modules.scanLine(y);
        for (int x = 0; x < code->size; ++x) {
            line[x] = code->isDark(x, y) ? 0 : 255;
        }
    }
    return modules.scaled(modules.size() * kQrModulePixels, Qt::IgnoreAspectRatio,
                          Qt::FastTransformation);
}

}  // namespace kelomar
