// SPDX-License-Identifier: Apache-2.0
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>
#include <optional>
#include <vector>

#include "model/agent_model.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kelomar {

// The devices paired with this computer, in the agent's order: each with its
// name, when it was last seen and "Olvidar…", which asks first and only then
// forgets the device by its id; a forget that failed is told, never passed
// over. A device whose name another one shares also shows when it paired and
// its id, to tell them apart. While the list is not used, why it is not.
// Hidden while there is neither a device nor a problem to show.
//
// Threading: main thread. Lifetime: the model outlives it.
class PairedDevicesView : public QWidget {
    Q_OBJECT

  public:
    // `width` is the width the view is laid out in.
    PairedDevicesView(AgentModel& agent, int width, QWidget* parent = nullptr);

    // Reads the list again; the rows are rebuilt only when it changed.
    void refresh();

    // What each device's row shows, in order: its name (cut to fit), when it
    // was last seen, and what tells it apart from another of its name (empty
    // when its name is its own).
    QStringList names() const;
    QStringList lastSeen() const;
    QStringList distinctions() const;
    QList<QPushButton*> forgetButtons() const;
    // Why the list is not used; null while it is.
    QLabel* problemLine() const { return problem_; }
    // The forget confirmation while it is shown, else null.
    QMessageBox* confirmation() const { return confirmation_.data(); }

  protected:
    // The owner sees the list: the agent is told (see AgentModel::devicesSeen).
    void showEvent(QShowEvent* event) override;

  private:
    void rebuild();
    void addRow(const PairedDevice& device, bool nameShared);
    void confirmForget(const PairedDevice& device, bool nameShared);
    QStringList texts(const char* name) const;

    AgentModel& agent_;
    int width_;
    QVBoxLayout* layout_;
    QWidget* rows_ = nullptr;
    QLabel* problem_ = nullptr;
    // What the rows show, to leave them alone while it stays the same.
    std::vector<PairedDevice> shown_;
    std::optional<PairedDevicesProblem> shownProblem_;
    QPointer<QMessageBox> confirmation_;  // deletes itself when closed
};

}  // namespace kelomar
