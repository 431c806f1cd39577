// SPDX-License-Identifier: Apache-2.0
#include "views/status_row_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTextLayout>

#include "views/text_style.h"

namespace kelomar {
namespace {

constexpr int kDot = 8;
constexpr int kSpacing = 8;

// `text` laid out in `width`: the first line, and a second one cut with an
// ellipsis when the text needs more.
QString twoLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    int consumed = 0;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == 1) {
            // The last line shown takes the rest, cut to fit.
            const QString rest = text.mid(consumed);
            lines << QFontMetrics(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        lines << text.mid(line.textStart(), line.textLength()).trimmed();
        consumed = line.textStart() + line.textLength();
    }
    layout.endLayout();
    return lines.join('\n');
}

}  // namespace

StatusRowView::StatusRowView(int width, QWidget* parent)
    : QWidget(parent), width_(width), title_(new QLabel(this)), value_(new QLabel(this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kDot + kSpacing, 0, 0, 0);
    layout->setSpacing(kSpacing);
    layout->addWidget(title_, 0, Qt::AlignTop);
    layout->addStretch(1);
    layout->addWidget(value_, 0, Qt::AlignTop);
    // Values carry outside text (a system's error, a path, a parser's words):
    // shown as written, never as markup.
    title_->setTextFormat(Qt::PlainText);
    value_->setTextFormat(Qt::PlainText);
    setTextStyle(title_, TextStyle::callout);
    setTextStyle(value_, TextStyle::callout);
    setSecondaryColor(value_);
    value_->setAlignment(Qt::AlignRight | Qt::AlignTop);
    setFixedWidth(width_);
}

void StatusRowView::setRow(const StatusRow& row) {
    row_ = row;
    title_->setText(QString::fromStdString(row.title));
    const int titleWidth = title_->fontMetrics().horizontalAdvance(title_->text());
    const int valueWidth = std::max(40, width_ - kDot - 3 * kSpacing - titleWidth);
    value_->setText(twoLines(QString::fromStdString(row.value), value_->font(), valueWidth));
    value_->setMaximumWidth(valueWidth);
    update();
}

QColor StatusRowView::dotColor() const {
    switch (row_.tone) {
        case StatusRow::Tone::pending:
            return orangeColor();
        case StatusRow::Tone::ok:
            return greenColor();
        case StatusRow::Tone::failed:
            break;
    }
    return redColor();
}

QString StatusRowView::shownValue() const {
    return value_->text();
}

void StatusRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(dotColor());
    // On the first line of the title, centred on it.
    const int lineHeight = title_->fontMetrics().height();
    const int top = title_->geometry().top() + (lineHeight - kDot) / 2;
    painter.drawEllipse(QRect(0, top, kDot, kDot));
}

}  // namespace kelomar
