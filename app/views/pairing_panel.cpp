// SPDX-License-Identifier: Apache-2.0
#include "views/pairing_panel.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRegularExpression>
#include <QVBoxLayout>

#include "views/qr_image.h"
#include "views/text_style.h"

namespace kelomar {
namespace {

constexpr int kCardSide = 220;
constexpr int kQuietZoneModules = 4;
constexpr qreal kCornerRadius = 12;

// The QR code on a white rounded card of 220 × 220, scaled to fill it but for
// the quiet zone of four modules a side that readers need (on a dark theme the
// card is all the white there is), without smoothing so the modules stay sharp.
class QrView : public QWidget {
  public:
    QrView(QImage image, QWidget* parent) : QWidget(parent), image_(std::move(image)) {
        setFixedSize(kCardSide, kCardSide);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath card;
        card.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
        painter.fillPath(card, Qt::white);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        const int modules = image_.width() / kQrModulePixels;
        int side = kCardSide * modules / (modules + 2 * kQuietZoneModules);
        side -= (kCardSide - side) % 2;  // equal margins, none rounded below four modules
        const int margin = (kCardSide - side) / 2;
        painter.drawImage(QRect(margin, margin, side, side), image_);
    }

  private:
    QImage image_;
};

// The localized instruction marks its emphasis with "**"; show it in bold.
QString withBoldSpans(const QString& text) {
    QString html = text.toHtmlEscaped();
    html.replace(QRegularExpression(QStringLiteral("\\*\\*(.+?)\\*\\*")),
                 QStringLiteral("<b>\\1</b>"));
    return html;
}

}  // namespace

PairingPanel::PairingPanel(QString link, QWidget* parent)
    : QWidget(parent), copyButton_(new QPushButton(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);

    auto* instruction = new QLabel(this);
    instruction->setObjectName(QStringLiteral("instruction"));
    instruction->setTextFormat(Qt::RichText);
    instruction->setText(withBoldSpans(
        uiText("En el iPhone abre Kelomar, toca **+ → Escanear código QR** y apunta a este "
               "código. También puedes escanearlo con la app Cámara.")));
    instruction->setWordWrap(true);
    instruction->setAlignment(Qt::AlignHCenter);
    setTextStyle(instruction, TextStyle::caption);
    setSecondaryColor(instruction);

    setTextStyle(copyButton_, TextStyle::caption);
    connect(copyButton_, &QPushButton::clicked, this, &PairingPanel::copyLink);

    auto* warning =
        new QLabel(uiText("Este código da acceso a este equipo: no lo compartas."), this);
    warning->setObjectName(QStringLiteral("warning"));
    warning->setWordWrap(true);
    warning->setAlignment(Qt::AlignHCenter);
    setTextStyle(warning, TextStyle::caption2);
    setTextColor(warning, orangeColor());

    layout->addWidget(instruction);
    layout->addWidget(copyButton_, 0, Qt::AlignHCenter);
    layout->addWidget(warning);
    setLink(std::move(link));
    updateCopyLabel();
}

void PairingPanel::setLink(QString link) {
    link_ = std::move(link);
    delete qrView_;
    qrView_ = nullptr;
    if (std::optional<QImage> image = qrImage(link_)) {
        qrView_ = new QrView(std::move(*image), this);
        qrView_->setObjectName(QStringLiteral("qr"));
        static_cast<QVBoxLayout*>(layout())->insertWidget(0, qrView_, 0, Qt::AlignHCenter);
    }
}

void PairingPanel::copyLink() {
    // setText replaces whatever the clipboard held with this one text.
    QApplication::clipboard()->setText(link_);
    copied_ = true;
    updateCopyLabel();
}

void PairingPanel::updateCopyLabel() {
    copyButton_->setText(copied_ ? uiText("Enlace copiado")
                                 : uiText("Copiar enlace de emparejamiento"));
}

}  // namespace kelomar
