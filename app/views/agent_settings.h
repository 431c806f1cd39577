// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QWidget>

#include "model/agent_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kelomar {

// Points the agent at another relay (one the user hosts, say) or back at
// the product's own. The field is reloaded from the agent each time the view
// comes on screen, dropping unapplied edits; an address that is not a ws://
// or wss:// URL with a host is refused with a red line, which stays until an
// address is accepted. Below, the switch "Solo dispositivos emparejados",
// which shows and sets the agent's value.
//
// Threading: main thread. Lifetime: the model outlives it.
class AgentSettings : public QWidget {
    Q_OBJECT

  public:
    explicit AgentSettings(AgentModel& agent, QWidget* parent = nullptr);

    // Gives the agent the field's trimmed text, or shows the red line.
    void applyRelay();

    QLineEdit* field() const { return field_; }
    QPushButton* applyButton() const { return apply_; }
    QPushButton* defaultButton() const { return useDefault_; }
    bool isInvalid() const { return invalid_; }
    // The red line; hidden while the last apply was accepted.
    QLabel* invalidLine() const { return invalidLine_; }
    QCheckBox* onlyPairedSwitch() const { return onlyPaired_; }

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void updateApply();
    void updateOnlyPaired();

    AgentModel& agent_;
    bool invalid_ = false;
    QLineEdit* field_;
    QLabel* invalidLine_;
    QPushButton* useDefault_;
    QPushButton* apply_;
    QCheckBox* onlyPaired_;
};

}  // namespace kelomar
