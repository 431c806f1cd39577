// SPDX-License-Identifier: Apache-2.0
#include "views/text_style.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

#include "common/localization.h"

namespace kelomar {

// Applies the shared text styles, colours and small widget looks by modifying what a widget
// already has. Font sizes are relative to the widget's current font, so styling the same widget
// twice compounds: at 10 points, caption gives 8.5 and a second caption 7.225.
void setTextStyle(QWidget* widget, TextStyle style) {
    QFont font = widget->font();
    // pointSizeF() is -1 for a font sized in pixels, so 10 stands in as the base.
    const qreal base = font.pointSizeF() > 0 ? font.pointSizeF() : 10.0;
    switch (style) {
        case TextStyle::headline:
            font.setWeight(QFont::DemiBold);
            break;
        case TextStyle::body:
            break;
        case TextStyle::bodyMedium:
            font.setWeight(QFont::Medium);
            break;
        case TextStyle::callout:
            font.setPointSizeF(base * 0.94);
            break;
        case TextStyle::caption:
            font.setPointSizeF(base * 0.85);
            break;
        case TextStyle::caption2:
            font.setPointSizeF(base * 0.8);
            break;
    }
    widget->setFont(font);
}

QColor greenColor() {
    return QColor(0x2e, 0xa0, 0x43);
}
QColor orangeColor() {
    return QColor(0xe8, 0x8a, 0x00);
}
QColor redColor() {
    return QColor(0xd7, 0x30, 0x2b);
}

void setTextColor(QLabel* label, const QColor& color) {
    // Works on a copy of the label's palette, so its other colour roles keep their values.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

void setSecondaryColor(QLabel* label) {
    // The colour is read from the label's palette at the moment of the call.
    setTextColor(label, label->palette().color(QPalette::PlaceholderText));
}

QString uiText(const char* literal) {
    return QString::fromStdString(localized(literal));
}

void makeBorderless(QPushButton* button, const QColor& color) {
    button->setFlat(true);
    QString style =
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 2px 0; ");
    // The default argument is an invalid QColor, which adds no colour rule and leaves the text
    // colour to the style. A valid one is written as #rrggbb, without alpha.
    if (color.isValid()) {
        style += QStringLiteral("color: %1; ").arg(color.name());
    }
    button->setStyleSheet(style + QStringLiteral("} QPushButton:pressed { color: palette(mid); }"));
}

QWidget* makeDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace kelomar
