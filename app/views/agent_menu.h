// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include "views/menu_services.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelomar {

class Disclosure;
class PairedDevicesView;
class PairingPanel;
class StatusRowView;

// The main surface: the computer's name, the host identity's row while it
// has something to say, the three service rows (with a link
// to the matching settings while one has failed), the connected devices,
// the paired devices, pairing, the two switches and the bottom row (settings, unpair every
// device, quit). It shows the model's state and calls the model for every
// change; its own state is only what is open and the login switch.
//
// The tray panel and the status window each hold their own copy.
// Threading: main thread. Lifetime: the services outlive it.
class AgentMenu : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 340;

    // `showPairing`: whether the pairing section starts open.
    AgentMenu(MenuServices services, bool showPairing, QWidget* parent = nullptr);

    StatusRowView* statusRow(int index) const { return rows_[index]; }
    // "Dispositivos emparejados", under the others: when an unpaired device
    // was last refused; null while none was.
    StatusRowView* devicesRow() const;
    // The host identity's row, above the others; null while it is hidden.
    StatusRowView* identityRow() const;
    // Null while the matching row has not failed or the desktop has no such page.
    QPushButton* sharingLink() const;
    QPushButton* localNetworkLink() const;
    // Null while no client is connected; else one line per session, in order.
    QWidget* sessionsBlock() const { return sessionsBlock_; }
    QStringList sessionLines() const;
    PairedDevicesView* pairedDevices() const { return pairedDevices_; }
    Disclosure* pairingSection() const { return pairing_; }
    // Null while the pairing section is closed, or while there is no stored
    // identity to pair with (the section then says so instead of a code).
    PairingPanel* pairingPanel() const;
    QCheckBox* launchAtLoginSwitch() const { return launchAtLogin_; }
    QCheckBox* remoteAccessSwitch() const { return remoteAccess_; }
    QPushButton* settingsButton() const { return settings_; }
    QPushButton* unpairButton() const { return unpair_; }
    // The unpair confirmation while it is shown, else null.
    QMessageBox* confirmation() const { return confirmation_.data(); }

  signals:
    // "Configuración…": the owner shows the status window with its settings open.
    void settingsRequested();

  private:
    void refresh();
    void updateSessions();
    void onLaunchAtLoginToggled(bool enabled);
    void confirmUnpair();

    MenuServices services_;
    QVBoxLayout* layout_;
    StatusRowView* identityRow_;
    StatusRowView* rows_[3];
    StatusRowView* devicesRow_;
    QPushButton* sharingLink_;
    QPushButton* localNetworkLink_;
    QWidget* sessionsBlock_ = nullptr;
    PairedDevicesView* pairedDevices_;
    Disclosure* pairing_;
    QCheckBox* launchAtLogin_;
    QCheckBox* remoteAccess_;
    QPushButton* settings_;
    QPushButton* unpair_;
    QPointer<QMessageBox> confirmation_;  // deletes itself when closed
};

}  // namespace kelomar
