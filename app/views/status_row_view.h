// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QColor>
#include <QWidget>

#include "agent/status_rows.h"

class QLabel;

namespace kelomar {

// One service row: a dot in the row's colour (orange pending, green ok, red
// failed), the title, and on the right the value text in the secondary
// colour, wrapped onto at most two lines and cut after the second.
//
// Threading: main thread.
class StatusRowView : public QWidget {
    Q_OBJECT

  public:
    // `width` is the width the row is laid out in.
    StatusRowView(int width, QWidget* parent = nullptr);

    void setRow(const StatusRow& row);

    const StatusRow& row() const { return row_; }
    QColor dotColor() const;
    // The value as shown: at most two lines joined by "\n".
    QString shownValue() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int width_;
    StatusRow row_;
    QLabel* title_;
    QLabel* value_;
};

}  // namespace kelomar
