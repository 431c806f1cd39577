// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QString>

class QLabel;
class QPushButton;
class QWidget;

namespace kelomar {

// The handful of text styles and colours the views use, derived from the
// desktop's own font and palette so they follow the user's theme.
enum class TextStyle { headline, body, bodyMedium, callout, caption, caption2 };

void setTextStyle(QWidget* widget, TextStyle style);

// Semantic colours of the status dots and notes.
QColor greenColor();
QColor orangeColor();
QColor redColor();

// Shows `label` in the secondary (dimmed) text colour of the palette.
void setSecondaryColor(QLabel* label);
void setTextColor(QLabel* label, const QColor& color);

// A localized user text as a QString.
QString uiText(const char* literal);

// A button drawn as its text only (and `color`, when valid), without frame
// or background.
void makeBorderless(QPushButton* button, const QColor& color = {});

// A thin horizontal line between sections.
QWidget* makeDivider(QWidget* parent);

}  // namespace kelomar
