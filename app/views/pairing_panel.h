// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <optional>

#include "model/agent_model.h"
#include "model/pairing_hold.h"

class QLabel;
class QPushButton;

namespace kelomar {

// What a pairing panel shows: the app's pairing link, and the browser
// viewer's link while remote access is on and the relay has a web address.
struct PairingLinks {
    QString app;
    std::optional<QString> browser;

    friend bool operator==(const PairingLinks&, const PairingLinks&) = default;
};

// What a new iPhone or iPad needs to pair: the pairing link as a QR code
// (left out when the link does not fit one), how to scan it, a button that
// copies the link, and the warning that the code grants access; under it,
// when there is one, the browser link the same way, with a smaller code.
// Holds a snapshot of the links; `copied` starts false with every new panel.
//
// While the panel is on screen it holds the agent's pairing window open
// (PairingHold), so that a new device may pair; once off screen, or
// destroyed, it closes its opening. The agent ends an opening after
// PairingWindow::kLongest: the panel then hides its codes, says why, and
// offers to show them again, which opens the window anew.
//
// Threading: main thread. Lifetime: the model outlives it.
class PairingPanel : public QWidget {
    Q_OBJECT

  public:
    PairingPanel(AgentModel& agent, PairingLinks links, QWidget* parent = nullptr);

    // Shows other links (after unpairing, a new relay address, remote access
    // turned on or off); keeps `copied` and `browserCopied`.
    void setLinks(PairingLinks links);
    const QString& link() const { return links_.app; }
    const std::optional<QString>& browserLink() const { return links_.browser; }

    // Replace the clipboard's contents with the link as plain text.
    void copyLink();
    void copyBrowserLink();
    bool copied() const { return copied_; }
    bool browserCopied() const { return browserCopied_; }

    // Null while the link has no QR code.
    QWidget* qrView() const { return qrView_; }
    QPushButton* copyButton() const { return copyButton_; }
    // Null while there is no browser link, or it has no QR code.
    QWidget* browserQrView() const { return browserQrView_; }
    // Null while there is no browser link.
    QPushButton* browserCopyButton() const { return browserCopyButton_; }

    // Whether the panel holds the agent's pairing window open now.
    bool holdsPairing() const { return hold_.has_value(); }
    // Whether the codes are hidden because the opening outlasted the agent's
    // limit; "Mostrar el código otra vez" (null until then) undoes it.
    bool isExpired() const { return expired_; }
    QPushButton* showAgainButton() const { return showAgain_; }

    // How long an opening lasts, from each time the panel comes on screen
    // or shows the codes again; the agent's limit unless a test shortens it.
    void setOpeningLength(std::chrono::milliseconds length) { openingLength_ = length; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    void holdPairing();
    void expire();
    void showAgain();
    void setBrowserLink(const std::optional<QString>& link);
    // Shows the codes, or the note that they were hidden, as `expired_` says.
    void updateExpiry();
    void updateCopyLabels();

    AgentModel& agent_;
    PairingLinks links_;
    bool copied_ = false;
    bool browserCopied_ = false;
    bool expired_ = false;
    QWidget* qrView_ = nullptr;
    QPushButton* copyButton_;
    QWidget* browserSection_ = nullptr;
    QWidget* browserQrView_ = nullptr;
    QPushButton* browserCopyButton_ = nullptr;
    QWidget* expiredNote_ = nullptr;
    QPushButton* showAgain_ = nullptr;
    std::chrono::milliseconds openingLength_ = PairingWindow::kLongest;
    QTimer openingEnd_;
    // Declared last: its opening closes before the rest goes.
    std::optional<PairingHold> hold_;
};

}  // namespace kelomar
