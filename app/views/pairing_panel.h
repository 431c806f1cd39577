// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QImage>
#include <QWidget>

class QLabel;
class QPushButton;

namespace kelomar {

// What a new iPhone or iPad needs to pair: the pairing link as a QR code
// (left out when the link does not fit one), how to scan it, a button that
// copies the link, and the warning that the code grants access. Holds a
// snapshot of the link; `copied` starts false with every new panel.
//
// Threading: main thread.
class PairingPanel : public QWidget {
    Q_OBJECT

  public:
    explicit PairingPanel(QString link, QWidget* parent = nullptr);

    // Shows another link (after unpairing or a new relay address); keeps `copied`.
    void setLink(QString link);
    const QString& link() const { return link_; }

    // Replaces the clipboard's contents with the link as plain text.
    void copyLink();
    bool copied() const { return copied_; }

    // Null while the link has no QR code.
    QWidget* qrView() const { return qrView_; }
    QPushButton* copyButton() const { return copyButton_; }

  private:
    void updateCopyLabel();

    QString link_;
    bool copied_ = false;
    QWidget* qrView_ = nullptr;
    QPushButton* copyButton_;
};

}  // namespace kelomar
